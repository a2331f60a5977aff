// The browser tests' harness: the built pages under the production CSP in Debian's Chromium, with
// the fake host injected before any page script runs. A page opens as a window with a label, in a
// language, with the Windows webview's user agent and a device scale, optionally on Playwright's
// clock; screenshots go to the artifacts folder. The page files register their tests with `test`.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { pageDefines } from '../scripts/pageDefines.mjs';
import { startServer } from './server.mjs';

export const web = fileURLToPath(new URL('..', import.meta.url));
export const artifacts = join(web, '..', 'test-artifacts');

/** The user agent of the program's webview on Windows. */
export const WINDOWS_USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0';

/** A script injected into the pages before their own: one file, no imports. */
async function bundlePageScript(entry, name) {
  const out = mkdtempSync(join(tmpdir(), 'ruva-page-script-'));
  await build({
    configFile: false,
    logLevel: 'warn',
    root: web,
    define: await pageDefines(),
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(web, 'browser', entry), formats: ['iife'], name, fileName: () => 'script.js' },
    },
  });
  const code = readFileSync(join(out, 'script.js'), 'utf8');
  rmSync(out, { recursive: true, force: true });
  return code;
}

/** The Node side of the tests (HTTP transport, loopback servers), built from TypeScript for this process. */
async function loadNodeSupport() {
  const out = mkdtempSync(join(tmpdir(), 'ruva-node-support-'));
  await build({
    configFile: false,
    logLevel: 'warn',
    root: web,
    build: {
      ssr: join(web, 'browser', 'node-support.ts'),
      outDir: out,
      emptyOutDir: true,
      minify: false,
      rollupOptions: { output: { format: 'es', entryFileNames: 'node-support.mjs' } },
    },
  });
  try {
    return await import(pathToFileURL(join(out, 'node-support.mjs')).href);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

/** The pages' HTTP binding: the fake host hands each request to the Node transport, bodies in Base64. */
function httpBinding(transport) {
  return async (op, arg) => {
    switch (op) {
      case 'start':
        return transport.start({ ...arg, body: arg.body === null ? null : new Uint8Array(Buffer.from(arg.body, 'base64')) });
      case 'send':
        return transport.send(arg);
      case 'readBody': {
        const chunk = await transport.readBody(arg);
        return chunk === null ? null : Buffer.from(chunk).toString('base64');
      }
      case 'cancel':
        return transport.cancel(arg).then(() => null);
      case 'cancelBody':
        return transport.cancelBody(arg).then(() => null);
      default:
        throw new Error(`unknown HTTP operation ${op}`);
    }
  };
}

/** The ingestion probe page, built with the pages' own configuration (workers and pdf.js assets included). */
async function buildIngestionPage() {
  const out = mkdtempSync(join(tmpdir(), 'ruva-ingestion-page-'));
  await build({
    configFile: join(web, 'vite.config.ts'),
    logLevel: 'warn',
    root: web,
    build: { outDir: out, emptyOutDir: true, rollupOptions: { input: { ingestion: join(web, 'browser', 'ingestion.html') } } },
  });
  return out;
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

export const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

/** The open pages: an event one of them sends to all windows reaches the others through Node. */
const relayPages = new Set();

const tests = [];
export const test = (name, fn) => tests.push({ name, fn });

/** What the run has set up: the page server, the Chromium instance, the Node support module. */
export const env = {
  server: null,
  ingestionServer: null,
  browser: null,
  /** The browser that draws scroll bars (a promise of it), once a test asked for one. */
  scrollingBrowser: null,
  fake: null,
  probe: null,
  support: null,
  transport: null,
};

/**
 * Opens a page in a window with this label. `stored` is what its store file "settings.json" holds
 * under "settings"; `language` sets the browser locale; `clock` installs Playwright's clock before
 * any page script runs (`'paused'`: stopped there, so that only the test's steps move it);
 * `answers` are scripted fake-host answers ({command: value}); `init` are [function, argument] pairs
 * run in the page after the fake host is in place, for answers that are functions of the call or
 * bytes. `probe: false` leaves out the engine probe, a test tool that only costs time before the
 * page's own scripts. `scrollBars` opens it in a browser that draws scroll bars, which the
 * headless browser otherwise hides.
 */
export async function openPage(
  label,
  path,
  { stored, contextOptions = {}, origin = env.server.url, language = 'en', deviceScale = 1, windowsUA = true, clock = false, answers = {}, init = [], viewport, probe = true, scrollBars = false } = {},
) {
  const browser = scrollBars ? await browserWithScrollBars() : env.browser;
  const context = await browser.newContext({
    viewport: viewport ?? { width: 420, height: 640 },
    deviceScaleFactor: deviceScale,
    locale: language === 'de' ? 'de-DE' : 'en-US',
    ...(windowsUA ? { userAgent: WINDOWS_USER_AGENT } : {}),
    ...contextOptions,
  });
  const page = await context.newPage();
  if (clock) await page.clock.install();
  // 'paused': the page's time moves only by the test's steps, so a slow load is not counted.
  if (clock === 'paused') await page.clock.pauseAt(Date.now() + 1000);
  const violations = [];
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Missing files are reported by URL below; the browser's own favicon request is not the page's.
  page.on('console', (m) => m.type() === 'error' && !m.text().startsWith('Failed to load resource') && errors.push(m.text()));
  page.on('response', (r) => r.status() >= 400 && !r.url().endsWith('/favicon.ico') && errors.push(`${r.status()} ${r.url()}`));
  await page.exposeFunction('__reportViolation', (v) => violations.push(v));
  await page.exposeFunction('__ruvaNodeHttp', httpBinding(env.transport));
  await page.exposeFunction('__ruvaRelay', async (event, payload) => {
    for (const other of relayPages) {
      if (other !== page) await other.evaluate(([e, p]) => window.__RUVA_RELAYED__?.(e, p), [event, payload]).catch(() => null);
    }
  });
  relayPages.add(page);
  page.on('close', () => relayPages.delete(page));
  await page.addInitScript(
    ([l]) => {
      window.__RUVA_TEST_LABEL__ = l;
      document.addEventListener('securitypolicyviolation', (e) => window.__reportViolation(`${e.violatedDirective} ${e.blockedURI}`));
    },
    [label],
  );
  await page.addInitScript({ content: env.fake });
  if (probe) await page.addInitScript({ content: env.probe });
  if (stored !== undefined) {
    await page.addInitScript((settings) => window.__RUVA_FAKE__.storeFile('settings.json').set('settings', settings), stored);
  }
  for (const [command, value] of Object.entries(answers)) {
    await page.addInitScript(([c, v]) => window.__RUVA_FAKE__.answer(c, v), [command, value]);
  }
  for (const [script, arg] of init) await page.addInitScript(script, arg);
  const response = await page.goto(`${origin}/${path}`);
  return { context, page, response, violations, errors };
}

export const calls = (page, command) =>
  page.evaluate((c) => window.__RUVA_FAKE__.calls.filter((x) => x.command === c).map((x) => x.args), command);

/** Settings as the pages write them, with changes to the general group. */
export const settingsWith = (general) => ({ version: 7, revision: 0, general });

/** Settings with onboarding done and the quick slot on an own-key provider at `baseUrl`. */
export function chatSettings(baseUrl, { language = 'en', advanced = {} } = {}) {
  return {
    version: 7,
    revision: 0,
    onboardingCompleted: true,
    readyNoticeShown: true,
    general: { language },
    providers: [{ id: 'p1', preset: 'custom', name: 'Loopback', baseUrl, enabled: true, keyPresent: true, cachedModels: ['test-model'] }],
    modelSlots: {
      quick: { id: 'quick', provider: 'p1', model: 'test-model', reasoningEffort: 'low' },
      deep: { id: 'deep', provider: 'p1', model: '', reasoningEffort: 'low' },
    },
    webSearch: { source: 'off', enabled: false },
    advanced,
  };
}

/** A chat window whose stored settings are unreadable shows the load notice, a framed part to look at. */
export const withLoadNotice = (label, options = {}) => openPage(label, 'index.html', { stored: 'not an object', ...options });

/**
 * Opens `path` as the window `label`, waits for `readySelector`, runs `fn(page)`, then checks that
 * the page broke no CSP rule and threw nothing; the window is closed on every path.
 */
export async function withPage(label, path, options, readySelector, fn) {
  const { context, page, violations, errors } = await openPage(label, path, options);
  try {
    await page.waitForSelector(readySelector);
    await fn(page);
    assert(violations.length === 0, `CSP violations: ${violations.join(', ')}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
  }
}

export async function screenshot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, name) });
}

/** Builds the injected scripts and the Node support, serves the pages and starts Chromium. */
export async function startEnvironment({ ingestion = true } = {}) {
  env.fake = await bundlePageScript('fake-entry.ts', 'RuvaFake');
  env.probe = await bundlePageScript('engine-probe.ts', 'RuvaEngineProbe');
  env.support = await loadNodeSupport();
  env.transport = new env.support.NodeHttpTransport();
  env.server = await startServer();
  if (ingestion) env.ingestionServer = await startServer(await buildIngestionPage());
  env.browser = await launch();
}

const launch = ({ args = [], ...options } = {}) =>
  chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', ...args],
    ...options,
  });

/** A second browser, started when first asked for, that draws scroll bars; a press on a bar's track
 *  scrolls at once there, so that what lies under the pointer is known when the press ends. */
async function browserWithScrollBars() {
  env.scrollingBrowser ??= launch({ ignoreDefaultArgs: ['--hide-scrollbars'], args: ['--disable-smooth-scrolling'] });
  return env.scrollingBrowser;
}

export async function stopEnvironment() {
  await env.browser?.close();
  await (await env.scrollingBrowser)?.close();
  await env.server?.close();
  await env.ingestionServer?.close();
}

/** Runs every registered test; prints one line per test and, with --results=FILE, writes {passed, failed} there. */
export async function runAll() {
  const resultsArg = process.argv.find((a) => a.startsWith('--results='));
  const only = process.argv.find((a) => a.startsWith('--grep='))?.slice('--grep='.length);
  const chosen = only ? tests.filter((t) => t.name.includes(only)) : tests;
  let passed = 0;
  let failed = 0;
  try {
    await startEnvironment();
    for (const { name, fn } of chosen) {
      // The time of each test: the slow ones are where a busy machine first runs out of time.
      const started = performance.now();
      const took = () => `(${((performance.now() - started) / 1000).toFixed(1)} s)`;
      try {
        await fn();
        passed += 1;
        console.log(`  ✓ ${name} ${took()}`);
      } catch (error) {
        failed += 1;
        console.log(`  ✗ ${name} ${took()}\n    ${error instanceof Error ? error.message : error}`);
      }
    }
  } catch (error) {
    failed += Math.max(1, chosen.length - passed);
    console.log(`browser tests could not run: ${error instanceof Error ? error.stack : error}`);
  } finally {
    await stopEnvironment();
  }
  console.log(`browser: ${passed} passed, ${failed} failed`);
  if (resultsArg) writeFileSync(resultsArg.slice('--results='.length), JSON.stringify({ passed, failed }));
  return failed === 0;
}
