// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { preloadAppModule } from '../../vite.config';

type Handler = (html: string, ctx: unknown) => string;

const handler = preloadAppModule('/src/app/App.tsx').transformIndexHtml as unknown as { handler: Handler };

const chunk = (fileName: string, imports: string[], extra: Record<string, unknown> = {}) => ({ type: 'chunk', fileName, imports, ...extra });

// The entry runs first; the application chunk imports it back (a cycle), a shared chunk that has
// its own import, and React, which the entry already preloads.
const entry = chunk('assets/main-1.js', ['assets/react-1.js']);
const bundle = Object.fromEntries(
  [
    entry,
    chunk('assets/react-1.js', []),
    chunk('assets/App-1.js', ['assets/main-1.js', 'assets/shared-1.js', 'assets/react-1.js'], {
      facadeModuleId: '/w/web/src/app/App.tsx',
      viteMetadata: { importedCss: new Set(['assets/App-1.css']) },
    }),
    chunk('assets/shared-1.js', ['assets/deep-1.js', 'assets/react-1.js']),
    chunk('assets/deep-1.js', []),
    chunk('assets/Settings-1.js', ['assets/App-1.js'], { facadeModuleId: '/w/web/src/app/panels/SettingsPanel.tsx' }),
    { type: 'asset', fileName: 'assets/main-1.css' },
  ].map((c) => [c.fileName, c]),
);

const html = `<html>
  <head>
    <script type="module" crossorigin src="/assets/main-1.js"></script>
    <link rel="modulepreload" crossorigin href="/assets/react-1.js">
    <link rel="stylesheet" crossorigin href="/assets/main-1.css">
  </head>
  <body></body>
</html>`;

describe('preloading the application module', () => {
  it('preloads the application chunk and what it imports once each, beside what the entry preloads', () => {
    const out = handler.handler(html, { filename: '/w/web/index.html', bundle, chunk: entry });
    const head = out.slice(0, out.indexOf('</head>'));
    const preloaded = [...head.matchAll(/rel="modulepreload" crossorigin href="\/([^"]+)"/g)].map((m) => m[1]);
    expect(preloaded).toEqual(['assets/react-1.js', 'assets/App-1.js', 'assets/shared-1.js', 'assets/deep-1.js']);
    expect(head).toContain('<link rel="preload" as="style" crossorigin href="/assets/App-1.css">');
    // The lazily opened views stay lazy.
    expect(out).not.toContain('Settings-1');
  });

  it('leaves other pages and the development server alone', () => {
    expect(handler.handler(html, { filename: '/w/web/overlay.html', bundle, chunk: entry })).toBe(html);
    expect(handler.handler(html, { filename: '/w/web/index.html' })).toBe(html);
  });

  it('fails the build when the application module has no chunk of its own', () => {
    const without = Object.fromEntries(Object.entries(bundle).filter(([name]) => name !== 'assets/App-1.js'));
    expect(() => handler.handler(html, { filename: '/w/web/index.html', bundle: without, chunk: entry })).toThrow(/App\.tsx/);
  });
});
