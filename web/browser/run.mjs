// Browser tests: the built pages under the production CSP in Debian's Chromium, with the
// fake host injected before any page script runs. Prints one line per test and, with
// --results=FILE, writes {passed, failed} there.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { pageDefines } from '../scripts/pageDefines.mjs';
import { startServer } from './server.mjs';

const web = fileURLToPath(new URL('..', import.meta.url));
const artifacts = join(web, '..', 'test-artifacts');
const resultsArg = process.argv.find((a) => a.startsWith('--results='));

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

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

let server;
let browser;
let fake;
let probe;
let support;
let transport;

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

/** Opens a page in a window with this label; `stored` is what its store file "settings.json" holds under "settings". */
async function openPage(label, path, { stored, contextOptions = {}, origin = server.url } = {}) {
  const context = await browser.newContext({ viewport: { width: 420, height: 640 }, ...contextOptions });
  const page = await context.newPage();
  const violations = [];
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Missing files are reported by URL below; the browser's own favicon request is not the page's.
  page.on('console', (m) => m.type() === 'error' && !m.text().startsWith('Failed to load resource') && errors.push(m.text()));
  page.on('response', (r) => r.status() >= 400 && !r.url().endsWith('/favicon.ico') && errors.push(`${r.status()} ${r.url()}`));
  await page.exposeFunction('__reportViolation', (v) => violations.push(v));
  await page.exposeFunction('__ruvaNodeHttp', httpBinding(transport));
  await page.addInitScript(
    ([l]) => {
      window.__RUVA_TEST_LABEL__ = l;
      document.addEventListener('securitypolicyviolation', (e) => window.__reportViolation(`${e.violatedDirective} ${e.blockedURI}`));
    },
    [label],
  );
  await page.addInitScript({ content: fake });
  await page.addInitScript({ content: probe });
  if (stored !== undefined) {
    await page.addInitScript((settings) => window.__RUVA_FAKE__.storeFile('settings.json').set('settings', settings), stored);
  }
  const response = await page.goto(`${origin}/${path}`);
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
          faces: [...document.fonts].filter((f) => f.family.includes('Roboto')).map((f) => `${f.family}/${f.style}/${f.display}`),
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
      const faces = (family, style) => used.faces.filter((f) => f === `${family}/${style}/block`).length;
      assert(used.faces.length === 24, `${path}: ${used.faces.length} Roboto faces`);
      assert(
        [faces('Roboto Variable', 'normal'), faces('Roboto Variable', 'italic'), faces('Roboto Mono Variable', 'normal')].join() === '9,9,6',
        `${path}: faces ${used.faces}`,
      );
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

/** Settings as the pages write them, with changes to the general group. */
const settingsWith = (general) => ({ version: 7, revision: 0, general });

test('an interface scale of 125 makes the base text 17.5 px', async () => {
  const { context, page, violations, errors } = await openPage('chat-1', 'index.html', { stored: settingsWith({ interfaceScale: 125 }) });
  try {
    await page.waitForSelector('html[data-scale="125"]', { state: 'attached' });
    const sizes = await page.evaluate(() => {
      const probe = document.body.appendChild(document.createElement('span'));
      probe.style.fontSize = 'var(--pm-fs-base)';
      return { base: getComputedStyle(probe).fontSize, body: getComputedStyle(document.body).fontSize };
    });
    assert(sizes.base === '17.5px' && sizes.body === '17.5px', `sizes ${JSON.stringify(sizes)}`);
    assert(violations.length === 0, `CSP violations: ${violations.join(', ')}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
  }
});

test('the theme "system" follows a "system-colors-changed" event', async () => {
  const { context, page, errors } = await openPage('chat-1', 'index.html', { stored: settingsWith({ theme: 'system' }) });
  try {
    await page.waitForSelector('html[data-theme="light"]', { state: 'attached' });
    const colours = () => page.evaluate(() => [getComputedStyle(document.body).color, getComputedStyle(document.querySelector('[data-view="chat"]')).backgroundColor]);
    const light = await colours();
    assert(JSON.stringify(light) === JSON.stringify(['rgb(20, 21, 24)', 'rgb(255, 255, 255)']), `light colours ${light}`);
    await page.evaluate(() =>
      window.__RUVA_FAKE__.emitAll('system-colors-changed', { accent: '#0078D4', colorPrevalence: false, appsUseLightTheme: false, highContrast: false }),
    );
    await page.waitForSelector('html[data-theme="dark"]', { state: 'attached' });
    const dark = await colours();
    assert(JSON.stringify(dark) === JSON.stringify(['rgb(236, 237, 240)', 'rgb(17, 18, 20)']), `dark colours ${dark}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
  }
});

// A chat window whose stored settings are unreadable shows the load notice, a framed part to look at.
const withLoadNotice = (label, options = {}) => openPage(label, 'index.html', { stored: 'not an object', ...options });

test('forced colours give the framed parts 1 px text-coloured borders', async () => {
  const { context, page, violations } = await withLoadNotice('chat-1');
  try {
    await page.waitForSelector('.notice[data-notice="settings-load-failed"]');
    const borders = () =>
      page.evaluate(() => ['.app-shell', '.notice'].map((s) => getComputedStyle(document.querySelector(s)).borderTopWidth));
    const normal = await borders();
    await page.emulateMedia({ forcedColors: 'active' });
    const forced = await borders();
    assert(JSON.stringify(forced) === JSON.stringify(['1px', '1px']), `forced borders ${forced}`);
    assert(normal[0] === '0px', `the shell has no border outside forced colours: ${normal}`);
    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: join(artifacts, 'forced-colors.png') });
    assert(violations.length === 0, `CSP violations: ${violations.join(', ')}`);
  } finally {
    await context.close();
  }
});

test('reduced motion makes animations last 0.01 ms and hides the notice countdown', async () => {
  const { context, page } = await withLoadNotice('chat-1', { contextOptions: { reducedMotion: 'reduce' } });
  try {
    await page.waitForSelector('.notice[data-notice="settings-load-failed"]');
    const motion = await page.evaluate(() => {
      const notice = getComputedStyle(document.querySelector('.notice'));
      const countdown = getComputedStyle(document.querySelector('.notice-countdown'));
      return { name: notice.animationName, duration: notice.animationDuration, transition: notice.transitionDuration, countdown: countdown.display };
    });
    assert(motion.name === 'notice-in', `animation ${motion.name}`);
    assert(motion.duration === '1e-05s', `animation duration ${motion.duration}`);
    assert(motion.transition.split(', ').every((d) => d === '1e-05s'), `transition durations ${motion.transition}`);
    assert(motion.countdown === 'none', `countdown display ${motion.countdown}`);
  } finally {
    await context.close();
  }
});

test('the pill page is a transparent row 8 px from the edges, its text unscaled', async () => {
  const { context, page, violations } = await openPage('chat-3', 'index.html?headless=fix', { stored: settingsWith({ interfaceScale: 125 }) });
  try {
    await page.waitForSelector('html[data-window="pill"] [data-view="pill"]', { state: 'attached' });
    await page.evaluate(() => (document.documentElement.style.fontSize = '125%'));
    const layout = await page.evaluate(() => {
      const html = getComputedStyle(document.documentElement);
      const body = getComputedStyle(document.body);
      return {
        fontSize: html.fontSize,
        background: [html.backgroundColor, body.backgroundColor],
        padding: body.padding,
        direction: body.flexDirection,
        height: document.body.getBoundingClientRect().height,
        pill: document.querySelector('[data-view="pill"]').getBoundingClientRect().width,
      };
    });
    const expected = { fontSize: '16px', background: ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)'], padding: '8px', direction: 'row', height: 640, pill: 304 };
    assert(JSON.stringify(layout) === JSON.stringify(expected), `pill layout ${JSON.stringify(layout)}`);
    assert(violations.length === 0, `CSP violations: ${violations.join(', ')}`);
  } finally {
    await context.close();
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

test("an own-key stream split inside characters, \"data:\" and CR LF arrives whole through the page's host", async () => {
  const { TEST_SECRETS, byteOffset, chatEvents, piecesAt, sse, startProviderServer, streamReply } = support;
  const provider = await startProviderServer();
  const { context, page, errors } = await openPage('chat-1', 'index.html');
  try {
    const body = sse(chatEvents({ content: ['Grüße ', 'für 5 €, ', '👋 日本'] }), { eol: '\r\n' });
    const cuts = [
      byteOffset(body, 'data:', 3),
      byteOffset(body, 'ü', 1),
      byteOffset(body, '€', 2),
      byteOffset(body, '👋', 3),
      byteOffset(body, '日', 1),
      byteOffset(body, '[DONE]\r\n', 7),
    ].sort((a, b) => a - b);
    const pieces = piecesAt(body, cuts);
    provider.next('POST', '/chat/completions', streamReply(pieces));
    await page.waitForSelector('[data-view="chat"]');
    const got = await page.evaluate(([url, key]) => window.__ruvaEngineProbe.ownKeyStream(url, key), [provider.baseUrl, TEST_SECRETS.providerKey]);
    assert(got.status === 200, `status ${got.status}`);
    assert(got.text === body, `text differs: ${JSON.stringify(got.text)}`);
    const sizes = pieces.map((p) => p.length);
    assert(JSON.stringify(got.chunks) === JSON.stringify(sizes), `chunks ${got.chunks} instead of ${sizes}`);
    const sent = provider.requests.at(-1);
    assert(sent.headers.authorization === `Bearer ${TEST_SECRETS.providerKey}`, 'the key went as a bearer token');
    assert(sent.json().messages[0].content === 'Grüß dich', `request body ${sent.text()}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
    await provider.close();
  }
});

test('a refusal that echoes the key reaches the diagnostics log without it', async () => {
  const { TEST_SECRETS, startProviderServer } = support;
  const provider = await startProviderServer({ key: 'sk-the-only-good-key' });
  const { context, page } = await openPage('chat-1', 'index.html');
  try {
    await page.waitForSelector('[data-view="chat"]');
    const got = await page.evaluate(([url, key]) => window.__ruvaEngineProbe.ownKeyRefusal(url, key), [provider.baseUrl, TEST_SECRETS.providerKey]);
    assert(got.status === 401 && got.code === 'invalid_api_key', `refusal ${JSON.stringify(got)}`);
    const logged = await calls(page, 'diagnostics_log_frontend');
    const lines = logged.map((a) => a.message);
    assert(lines.some((m) => m.startsWith('provider error 401: ') && m.includes('[redacted]')), `log ${JSON.stringify(lines)}`);
    assert(!JSON.stringify(logged).includes(TEST_SECRETS.providerKey), 'the key reached the log');
  } finally {
    await context.close();
    await provider.close();
  }
});

test("a managed stream with the service's events arrives through the page's host", async () => {
  const { TEST_SECRETS, startServiceServer } = support;
  const service = await startServiceServer();
  const { context, page, errors } = await openPage('chat-1', 'index.html');
  try {
    await page.waitForSelector('[data-view="chat"]');
    const got = await page.evaluate(([url, token]) => window.__ruvaEngineProbe.managedStream(url, token), [service.baseUrl, TEST_SECRETS.accessToken]);
    const expected = [
      ['status', 'thinking'],
      ['status', 'searching:weather berlin'],
      ['sources', ['https://example.org/a', 'https://example.org/b']],
      ['note', 'Searched the web.'],
      ['status', 'writing'],
      ['delta', 'Sunny'],
      ['delta', ' and warm.'],
    ];
    assert(got.error === null && JSON.stringify(got.log) === JSON.stringify(expected), `managed stream ${JSON.stringify(got)}`);
    const sent = service.requestsTo('/chat/completions').at(-1);
    assert(sent.headers.authorization === `Bearer ${TEST_SECRETS.accessToken}`, 'the token went as a bearer token');
    assert(sent.json().app_id === 'ruva-di' && sent.json().request_group_id === 'request-browser', `request body ${sent.text()}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
    await service.close();
  }
});

test("the search loop runs its searches through the page's host", async () => {
  const { TEST_SECRETS, chatEvents, sse, startProviderServer, startSearchServer, streamReply } = support;
  const provider = await startProviderServer();
  const search = await startSearchServer('exa');
  const { context, page, errors } = await openPage('chat-1', 'index.html');
  try {
    const toolCall = (query) => streamReply(sse(chatEvents({ toolArguments: [JSON.stringify({ query })] })));
    provider.next('POST', '/chat/completions', toolCall('eins'), toolCall('zwei'), streamReply(sse(chatEvents({ content: ['Fertig.'] }))));
    await page.waitForSelector('[data-view="chat"]');
    const got = await page.evaluate(
      ([url, key, searchUrl, searchKey]) => window.__ruvaEngineProbe.searchLoop(url, key, searchUrl, searchKey),
      [provider.baseUrl, TEST_SECRETS.providerKey, search.url('/search'), TEST_SECRETS.searchKey],
    );
    const urls = (q) => [1, 2].map((i) => `https://example.org/${q}/${i}`);
    const expected = [
      ['status', 'thinking'], ['status', 'searching:eins'], ['sources', urls('eins')],
      ['status', 'thinking'], ['status', 'searching:zwei'], ['sources', [...urls('eins'), ...urls('zwei')]],
      ['status', 'thinking'], ['delta', 'Fertig.'], ['status', 'writing'],
    ];
    assert(got.error === null && JSON.stringify(got.log) === JSON.stringify(expected), `search loop ${JSON.stringify(got)}`);
    assert(search.requests.map((r) => r.json().query).join() === 'eins,zwei', 'two searches ran');
    assert(search.requests.every((r) => r.headers['x-api-key'] === TEST_SECRETS.searchKey), 'the search key went in its header');
    const last = provider.requestsTo('/chat/completions').at(-1).json();
    assert(last.messages.length === 5 && last.tools.length === 1, `third model call ${JSON.stringify(last).slice(0, 200)}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
    await provider.close();
    await search.close();
  }
});

async function withIngestionPage(fn) {
  const opened = await openPage('chat-1', 'browser/ingestion.html', { origin: ingestionServer.url });
  const { context, page, response, violations, errors } = opened;
  try {
    assert(response.headers()['content-security-policy'] === ingestionServer.csp, 'the probe page is served with the configured CSP');
    await page.waitForFunction(() => window.__ruvaIngestionProbe !== undefined);
    await fn(page);
    assert(violations.length === 0, `CSP violations: ${violations.join(', ')}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
  }
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

test('images are scaled in the page: long edge to 1568 but the short edge kept at 768, PNG only with alpha', async () => {
  await withIngestionPage(async (page) => {
    for (const [w, h, alpha, expected] of [
      [4000, 1000, false, { kind: 'image', width: 3072, height: 768, mime: 'image/jpeg' }],
      [1000, 800, false, { kind: 'image', width: 1000, height: 800, mime: 'image/jpeg' }],
      [3000, 3000, false, { kind: 'image', width: 1568, height: 1568, mime: 'image/jpeg' }],
      [3000, 3000, true, { kind: 'image', width: 1568, height: 1568, mime: 'image/png' }],
    ]) {
      const got = await page.evaluate(([a, b, c]) => window.__ruvaIngestionProbe.image(a, b, c), [w, h, alpha]);
      assert(same(got, expected), `${w}x${h}${alpha ? ' with alpha' : ''}: ${JSON.stringify(got)}`);
    }
  });
});

test('an SVG becomes a scaled image that carries its source', async () => {
  await withIngestionPage(async (page) => {
    const got = await page.evaluate(() => window.__ruvaIngestionProbe.svg());
    assert(got.kind === 'image' && got.width === 1568 && got.height === 784, `svg ${JSON.stringify({ ...got, text: undefined })}`);
    assert(got.text.startsWith('<svg') && got.textTruncated === false, 'the SVG source is kept as text');
  });
});

test('scanned PDFs are rendered by pdf.js in its worker within the page budget, larger ones smaller and harder compressed', async () => {
  await withIngestionPage(async (page) => {
    const five = await page.evaluate(() => window.__ruvaIngestionProbe.scannedPdf(5, 4600));
    assert(five.kind === 'pages' && same(five.names, ['Seite 1', 'Seite 2']), `5 pages: ${JSON.stringify(five).slice(0, 300)}`);
    const expected = { includedPages: 2, cutAtPage: 3, totalPages: 5, estimatedTokens: 1608, tokenLimit: 2000, reason: 'token_limit' };
    assert(same(five.truncation, expected), `truncation ${JSON.stringify(five.truncation)}`);
    // Letter pages (612 x 792 points): 1568 / 792 = 1.98.
    assert(same(five.first, { width: 1211, height: 1568, mime: 'image/jpeg' }), `5-page size ${JSON.stringify(five.first)}`);
    assert(five.quant === 4, `quality 0.86 gives the first quantiser 4, not ${five.quant}`);
    const thirty = await page.evaluate(() => window.__ruvaIngestionProbe.scannedPdf(30, 161000));
    assert(thirty.kind === 'pages' && thirty.names.length === 30 && thirty.truncation === null, `30 pages: ${JSON.stringify(thirty).slice(0, 300)}`);
    assert(same(thirty.first, { width: 989, height: 1280, mime: 'image/jpeg' }), `30-page size ${JSON.stringify(thirty.first)}`);
    assert(thirty.quant === 6, `quality 0.82 gives the first quantiser 6, not ${thirty.quant}`);
    // The scale stays within 1..2: a 2,000-point page is not shrunk below scale 1, a 500-point one not grown past 2.
    const sizes = await page.evaluate(() => window.__ruvaIngestionProbe.pageSizes([[2000, 1000], [500, 400]]));
    assert(same(sizes, [{ width: 2000, height: 1000, mime: 'image/jpeg' }, { width: 1000, height: 800, mime: 'image/jpeg' }]), `page sizes ${JSON.stringify(sizes)}`);
    const item = await page.evaluate(() => window.__ruvaIngestionProbe.scannedPdfItem());
    assert(same(item, { kind: 'document', names: ['Seite 1', 'Seite 2'] }), `document item ${JSON.stringify(item).slice(0, 300)}`);
  });
});

test('office files are read in module workers, the workbook reader behind frozen prototypes', async () => {
  await withIngestionPage(async (page) => {
    const workers = [];
    page.on('worker', (w) => workers.push(new URL(w.url()).pathname));
    const texts = await page.evaluate(() => window.__ruvaIngestionProbe.office());
    assert(
      same(texts.slice(0, 3), ['Sehr geehrte Damen\nund Herren', 'Name\tWert\nÄpfel\t3', 'Altes Word\nDokument']),
      `texts ${JSON.stringify(texts)}`,
    );
    assert(texts[3] === 'rejected: kaputt.doc could not be read: DOC OLE file could not be read.', `broken document: ${texts[3]}`);
    assert(workers.length === 4 && workers.every((w) => w.startsWith('/assets/')), `workers ${workers}`);
  });
});

let passed = 0;
let failed = 0;
let ingestionServer;
try {
  fake = await bundlePageScript('fake-entry.ts', 'RuvaFake');
  probe = await bundlePageScript('engine-probe.ts', 'RuvaEngineProbe');
  support = await loadNodeSupport();
  transport = new support.NodeHttpTransport();
  server = await startServer();
  ingestionServer = await startServer(await buildIngestionPage());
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
  await ingestionServer?.close();
}
console.log(`browser: ${passed} passed, ${failed} failed`);
if (resultsArg) writeFileSync(resultsArg.slice('--results='.length), JSON.stringify({ passed, failed }));
process.exit(failed === 0 ? 0 : 1);
