// Extraction benchmark: text of a 100-page PDF (cold, with pdf.js loading, and warm), a 4.8 MB
// docx and a 4.6 MB xlsx. Prints one "metric: value unit" line per figure and the load average.
import { rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { build } from 'vite';

const web = fileURLToPath(new URL('..', import.meta.url));
// Built beside node_modules, so the bundle finds the packages it leaves external.
const out = join(web, 'node_modules', '.ruva-bench-extract');
await build({
  configFile: false,
  logLevel: 'warn',
  root: web,
  build: {
    ssr: join(web, 'bench', 'extract-entry.ts'),
    outDir: out,
    emptyOutDir: true,
    minify: false,
    rollupOptions: { output: { format: 'es', entryFileNames: 'extract-entry.mjs' } },
  },
});
const bench = await import(pathToFileURL(join(out, 'extract-entry.mjs')).href);

const CHAR_LIMIT = 161_000;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => value.toFixed(1);

async function timed(fn) {
  const started = performance.now();
  await fn();
  return performance.now() - started;
}

// Only the first call loads pdf.js and starts its worker code, so it is the cold figure.
await bench.preparePdfJsForNode();
const pdf = bench.textPdf();
const check = (result) => {
  if (result.kind !== 'text' || result.truncated) throw new Error(`the PDF did not come back whole as text: ${result.kind}`);
};
const cold = await timed(async () => check(await bench.extractPdfContext(pdf, CHAR_LIMIT, 1568)));
const warm = [];
for (let i = 0; i < 7; i += 1) warm.push(await timed(async () => check(await bench.extractPdfContext(pdf, CHAR_LIMIT, 1568))));

const office = (bytes, ext) => {
  const runs = [];
  for (let i = 0; i < 5; i += 1) {
    const started = performance.now();
    const result = bench.extractOfficeText(bytes, ext, CHAR_LIMIT);
    if (!result.text) throw new Error(`no text from the ${ext}`);
    runs.push(performance.now() - started);
  }
  return median(runs);
};
const docx = bench.largeDocx();
const xlsx = bench.largeXlsx();

console.log(`pdf_text_100p_cold_ms: ${ms(cold)} ms`);
console.log(`pdf_text_100p_warm_median_ms: ${ms(median(warm))} ms`);
console.log(`docx_5mb_median_ms: ${ms(office(docx, 'docx'))} ms`);
console.log(`xlsx_5mb_median_ms: ${ms(office(xlsx, 'xlsx'))} ms`);
console.log(`docx_5mb_file_size: ${(docx.length / 1e6).toFixed(2)} MB`);
console.log(`xlsx_5mb_file_size: ${(xlsx.length / 1e6).toFixed(2)} MB`);
console.log(`load_average_1m: ${loadavg()[0].toFixed(2)} load`);
rmSync(out, { recursive: true, force: true });
process.exit(0);
