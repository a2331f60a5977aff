// Answer rendering benchmark: bundles bench/renderBench.ts for the browser, runs it in headless
// Chromium (the webview's engine, whose DOM the sanitizer works on) and prints one
// "metric: value unit" line per figure and the load average.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { pageDefines } from '../scripts/pageDefines.mjs';

const web = fileURLToPath(new URL('..', import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'ruva-bench-render-'));
let browser;
try {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: web,
    define: await pageDefines(),
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(web, 'bench', 'renderBench.ts'), formats: ['iife'], name: 'RuvaRenderBench', fileName: () => 'render-bench.js' },
    },
  });
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: readFileSync(join(out, 'render-bench.js'), 'utf8') });
  const figures = await page.evaluate(() => globalThis.RuvaRenderBench.benchRender());
  for (const { name, value, unit } of figures) console.log(`${name}: ${value.toFixed(2)} ${unit}`);
  console.log(`load_average_1m: ${loadavg()[0].toFixed(2)} load`);
} finally {
  await browser?.close();
  rmSync(out, { recursive: true, force: true });
}
