// Browser tests: the built pages under the production CSP in Debian's Chromium, with the
// fake host injected before any page script runs. Prints one line per test and, with
// --results=FILE, writes {passed, failed} there.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { startServer } from './server.mjs';

const web = fileURLToPath(new URL('..', import.meta.url));
const artifacts = join(web, '..', 'test-artifacts');
const resultsArg = process.argv.find((a) => a.startsWith('--results='));

async function bundleFake() {
  const out = mkdtempSync(join(tmpdir(), 'ruva-fake-'));
  await build({
    configFile: false,
    logLevel: 'warn',
    root: web,
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(web, 'browser', 'fake-entry.ts'), formats: ['iife'], name: 'RuvaFake', fileName: () => 'fake.js' },
    },
  });
  const code = readFileSync(join(out, 'fake.js'), 'utf8');
  rmSync(out, { recursive: true, force: true });
  return code;
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

let server;
let browser;
let fake;

async function openPage(label, path) {
  const context = await browser.newContext({ viewport: { width: 420, height: 640 } });
  const page = await context.newPage();
  const violations = [];
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Missing files are reported by URL below; the browser's own favicon request is not the page's.
  page.on('console', (m) => m.type() === 'error' && !m.text().startsWith('Failed to load resource') && errors.push(m.text()));
  page.on('response', (r) => r.status() >= 400 && !r.url().endsWith('/favicon.ico') && errors.push(`${r.status()} ${r.url()}`));
  await page.exposeFunction('__reportViolation', (v) => violations.push(v));
  await page.addInitScript(
    ([l]) => {
      window.__RUVA_TEST_LABEL__ = l;
      document.addEventListener('securitypolicyviolation', (e) => window.__reportViolation(`${e.violatedDirective} ${e.blockedURI}`));
    },
    [label],
  );
  await page.addInitScript({ content: fake });
  const response = await page.goto(`${server.url}/${path}`);
  return { context, page, response, violations, errors };
}

const calls = (page, command) =>
  page.evaluate((c) => window.__RUVA_FAKE__.calls.filter((x) => x.command === c).map((x) => x.args), command);

test('the controller page loads under the production CSP and takes up its duties', async () => {
  const { context, page, response, violations, errors } = await openPage('main', 'index.html');
  try {
    assert(response.headers()['content-security-policy'] === server.csp, 'the page is served with the configured CSP');
    await page.waitForSelector('[data-view="controller"]', { state: 'attached' });
    await page.waitForFunction(() => window.__RUVA_FAKE__.calls.some((c) => c.command === 'start_background_maintenance'));
    const hotkeys = await calls(page, 'register_hotkeys');
    assert(hotkeys.length === 1 && hotkeys[0].args.captureAccelerator === 'Alt+1', `register_hotkeys: ${JSON.stringify(hotkeys)}`);
    const applied = await calls(page, 'apply_chat_window_settings');
    assert(applied.length === 1 && applied[0].settings.keepRunningInTray === true, 'chat-window settings applied');
    const fingerprint = await page.getAttribute('meta[name="ruva-di-build-fingerprint"]', 'content');
    assert(fingerprint === 'VEXO_KI_BUILD_FINGERPRINT=service=https://api.ruvadi.app/v1;channel=direct;version=2.1.0;', `fingerprint ${fingerprint}`);
    assert(violations.length === 0, `CSP violations: ${violations.join(', ')}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
  }
});

test('a chat window renders its shell', async () => {
  const { context, page, violations, errors } = await openPage('chat-1', 'index.html?startup_ms=1');
  try {
    await page.waitForSelector('[data-view="chat"] h1');
    const heading = await page.textContent('[data-view="chat"] h1');
    assert(heading === 'What can I help with?', `heading ${heading}`);
    const styled = await page.evaluate(() => getComputedStyle(document.querySelector('[data-view="chat"]')).display);
    assert(styled === 'flex', 'the stylesheet is applied');
    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: join(artifacts, 'chat-shell.png') });
    assert((await calls(page, 'register_hotkeys')).length === 0, 'a chat window registers no shortcuts');
    assert(violations.length === 0, `CSP violations: ${violations.join(', ')}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
  }
});

test('the pill and the overlays are routed by their URL', async () => {
  for (const [label, path, selector] of [
    ['chat-2', 'index.html?headless=fix&overlay=m1', '[data-view="pill"][data-chip="fix"]'],
    ['overlay-m1', 'index.html?headless=translate&overlay=m1', '[data-view="overlay"][data-screen="m1"]'],
    ['overlay-m2', 'overlay.html?overlay=m2', '[data-view="overlay"][data-screen="m2"]'],
  ]) {
    const { context, page, violations } = await openPage(label, path);
    try {
      await page.waitForSelector(selector, { state: 'attached' });
      assert(violations.length === 0, `${path}: CSP violations: ${violations.join(', ')}`);
    } finally {
      await context.close();
    }
  }
});

test('text is set in Roboto and code in Roboto Mono, from the bundled files under the CSP', async () => {
  for (const path of ['index.html', 'overlay.html?overlay=m1']) {
    const { context, page, violations, errors } = await openPage(path.startsWith('overlay') ? 'overlay-m1' : 'chat-1', path);
    const fonts = [];
    page.on('requestfinished', (r) => r.resourceType() === 'font' && fonts.push(new URL(r.url())));
    try {
      await page.waitForSelector('[data-view]', { state: 'attached' });
      const used = await page.evaluate(async () => {
        const code = document.body.appendChild(document.createElement('code'));
        const load = async (font, text) =>
          (await document.fonts.load(font, text)).map((f) => `${f.family}/${f.style}/${f.status}`);
        return {
          body: getComputedStyle(document.body).fontFamily,
          code: getComputedStyle(code).fontFamily,
          latin: await load('16px "Roboto Variable"', 'Hallo'),
          italic: await load('italic 16px "Roboto Variable"', 'Hallo'),
          cyrillic: await load('16px "Roboto Variable"', 'Привет'),
          mono: await load('16px "Roboto Mono Variable"', 'x => 1'),
        };
      });
      assert(used.body.startsWith('"Roboto Variable"'), `${path}: body font ${used.body}`);
      assert(used.code.startsWith('"Roboto Mono Variable"'), `${path}: code font ${used.code}`);
      for (const [key, face] of [
        ['latin', 'Roboto Variable/normal/loaded'],
        ['italic', 'Roboto Variable/italic/loaded'],
        ['cyrillic', 'Roboto Variable/normal/loaded'],
        ['mono', 'Roboto Mono Variable/normal/loaded'],
      ]) {
        assert(used[key].length > 0 && used[key].every((f) => f === face), `${path}: ${key} faces ${used[key]}`);
      }
      const files = fonts.map((u) => `${u.origin === server.url ? '' : u.origin}${u.pathname.replace(/-[\w-]{8}\.woff2$/, '')}`);
      for (const expected of [
        '/assets/roboto-latin-wght-normal',
        '/assets/roboto-latin-wght-italic',
        '/assets/roboto-cyrillic-wght-normal',
        '/assets/roboto-mono-latin-wght-normal',
      ]) {
        assert(files.includes(expected), `${path}: ${expected} not fetched from the page's origin: ${files}`);
      }
      assert(violations.length === 0, `${path}: CSP violations: ${violations.join(', ')}`);
      assert(errors.length === 0, `${path}: page errors: ${errors.join(', ')}`);
    } finally {
      await context.close();
    }
  }
});

test('the CSP refuses inline scripts', async () => {
  const { context, page, violations } = await openPage('chat-1', 'index.html');
  try {
    await page.waitForSelector('[data-view="chat"]');
    const ran = await page.evaluate(async () => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.body.append(script);
      await new Promise((r) => setTimeout(r, 50));
      return window.__inlineRan === true;
    });
    assert(!ran, 'an inline script ran');
    assert(violations.some((v) => v.startsWith('script-src')), `no script-src violation reported: ${violations}`);
  } finally {
    await context.close();
  }
});

let passed = 0;
let failed = 0;
try {
  fake = await bundleFake();
  server = await startServer();
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  for (const { name, fn } of tests) {
    try {
      await fn();
      passed += 1;
      console.log(`  ✓ ${name}`);
    } catch (error) {
      failed += 1;
      console.log(`  ✗ ${name}\n    ${error instanceof Error ? error.message : error}`);
    }
  }
} catch (error) {
  failed += Math.max(1, tests.length - passed);
  console.log(`browser tests could not run: ${error instanceof Error ? error.stack : error}`);
} finally {
  await browser?.close();
  await server?.close();
}
console.log(`browser: ${passed} passed, ${failed} failed`);
if (resultsArg) writeFileSync(resultsArg.slice('--results='.length), JSON.stringify({ passed, failed }));
process.exit(failed === 0 ? 0 : 1);
