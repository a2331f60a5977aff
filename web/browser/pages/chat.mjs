// The chat window page's frame: fonts, scale, theme, forced colours, reduced motion and the CSP.
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { assert, test, openPage, calls, settingsWith, env, artifacts, withLoadNotice } from '../harness.mjs';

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
      const files = fonts.map((u) => `${u.origin === env.server.url ? '' : u.origin}${u.pathname.replace(/-[\w-]{8}\.woff2$/, '')}`);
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
