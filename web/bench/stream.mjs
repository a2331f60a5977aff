// Chat stream benchmark: bundles bench/streamBench.ts with Vite for Node, runs it against the
// loopback provider and prints one "metric: value unit" line per figure and the load average.
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { build } from 'vite';
import { pageDefines } from '../scripts/pageDefines.mjs';

const web = fileURLToPath(new URL('..', import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'ruva-bench-stream-'));
try {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: web,
    define: await pageDefines(),
    ssr: { noExternal: true },
    build: {
      ssr: join(web, 'bench', 'streamBench.ts'),
      outDir: out,
      emptyOutDir: true,
      minify: false,
      rollupOptions: { output: { format: 'es', entryFileNames: 'stream-bench.mjs' } },
    },
  });
  const { benchStream } = await import(pathToFileURL(join(out, 'stream-bench.mjs')).href);
  for (const { name, value, unit } of await benchStream()) console.log(`${name}: ${value.toFixed(2)} ${unit}`);
  console.log(`load_average_1m: ${loadavg()[0].toFixed(2)} load`);
} finally {
  rmSync(out, { recursive: true, force: true });
}
