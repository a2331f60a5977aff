// Answer rendering benchmark: bundles bench/renderBench.ts with Vite for Node, gives it a jsdom
// window for the sanitizer, and prints one "metric: value unit" line per figure and the load average.
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { JSDOM } from 'jsdom';
import { build } from 'vite';
import { pageDefines } from '../scripts/pageDefines.mjs';

const web = fileURLToPath(new URL('..', import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'ruva-bench-render-'));
try {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: web,
    define: await pageDefines(),
    ssr: { noExternal: true },
    build: {
      ssr: join(web, 'bench', 'renderBench.ts'),
      outDir: out,
      emptyOutDir: true,
      minify: false,
      rollupOptions: { output: { format: 'es', entryFileNames: 'render-bench.mjs' } },
    },
  });
  const { window } = new JSDOM('<!doctype html><html><body></body></html>', { url: 'http://localhost/' });
  globalThis.window = window;
  globalThis.document = window.document;
  const { benchRender } = await import(pathToFileURL(join(out, 'render-bench.mjs')).href);
  for (const { name, value, unit } of benchRender()) console.log(`${name}: ${value.toFixed(2)} ${unit}`);
  console.log(`load_average_1m: ${loadavg()[0].toFixed(2)} load`);
} finally {
  rmSync(out, { recursive: true, force: true });
}
