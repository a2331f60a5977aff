// The headless pill and the region overlays: routing and the pill's layout.
import { join } from 'node:path';
import { assert, test, openPage, settingsWith } from '../harness.mjs';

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
