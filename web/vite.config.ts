import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

const appConfigPath = fileURLToPath(new URL('../config/app.json', import.meta.url));
const appConfig = JSON.parse(readFileSync(appConfigPath, 'utf8')) as {
  version: string;
  service: { apiBaseUrl: string };
};

// The distribution channel is fixed when the pages are built: "direct" unless the build asks for "store".
const distributionChannel = process.env.RUVA_DISTRIBUTION_CHANNEL === 'store' ? 'store' : 'direct';

// The build marker names the service and version this bundle was made for; the
// executable carries the same text, so both are taken from the shared configuration.
function buildFingerprint(): Plugin {
  const marker =
    `VEXO_KI_BUILD_FINGERPRINT=service=${appConfig.service.apiBaseUrl};` +
    `channel=${distributionChannel};version=${appConfig.version};`;
  return {
    name: 'ruva-build-fingerprint',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => html.replace('%BUILD_FINGERPRINT%', marker),
    },
  };
}

// The windows of index.html that show the application (chat and controller) need its module at
// once; as a lazy import it would be fetched only after the entry had run. Preloading fetches and
// compiles it beside the entry without running it, so the chip and overlay views stay light.
export function preloadAppModule(appModule = '/src/app/App.tsx'): Plugin {
  return {
    name: 'ruva-preload-app-module',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        if (!ctx.bundle || !ctx.chunk || !ctx.filename.endsWith('/index.html')) return html;
        const chunks = Object.values(ctx.bundle).filter((c) => c.type === 'chunk');
        const app = chunks.find((c) => c.facadeModuleId?.endsWith(appModule));
        if (!app) throw new Error(`no chunk for ${appModule}`);
        const byName = new Map(chunks.map((c) => [c.fileName, c]));
        const modules: string[] = [];
        const styles: string[] = [];
        const visit = (name: string) => {
          if (modules.includes(name) || html.includes(`/${name}"`)) return;
          modules.push(name);
          const chunk = byName.get(name);
          for (const css of chunk?.viteMetadata?.importedCss ?? []) if (!styles.includes(css) && !html.includes(`/${css}"`)) styles.push(css);
          for (const next of chunk?.imports ?? []) visit(next);
        };
        visit(app.fileName);
        // Its styles are fetched too; the import adds them to the page when it runs.
        const links = [
          ...modules.map((name) => `<link rel="modulepreload" crossorigin href="/${name}">`),
          ...styles.map((name) => `<link rel="preload" as="style" crossorigin href="/${name}">`),
        ];
        return html.replace(/\n\s*<\/head>/, `${links.map((l) => `\n    ${l}`).join('')}\n  </head>`);
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), buildFingerprint(), preloadAppModule()],
  define: {
    __SERVICE_API_BASE_URL__: JSON.stringify(appConfig.service.apiBaseUrl),
    __DISTRIBUTION_CHANNEL__: JSON.stringify(distributionChannel),
  },
  // Module workers, so the legacy Office worker can load its reader after freezing prototypes.
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One inline module preload polyfill would need an inline script, which the CSP forbids.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: fileURLToPath(new URL('./index.html', import.meta.url)),
        overlay: fileURLToPath(new URL('./overlay.html', import.meta.url)),
      },
    },
  },
});
