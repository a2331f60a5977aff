// The region overlay on a monitor at 150 % scale: the fake host serves a patterned capture of the
// monitor's physical size, and each report is read back as a PNG and checked pixel by pixel.
import { assert, calls, openPage, same, screenshot, test } from '../harness.mjs';
import { decodePng, encodePng } from '../png.mjs';

const VIEWPORT = { width: 640, height: 400 };
const SCALE = 1.5;
// Every capture pixel tells where it came from: x and y in red and green, their high bits in blue.
const pattern = (x, y) => [x & 255, y & 255, ((x >> 8) << 4) | (y >> 8)];
const CAPTURE = encodePng(VIEWPORT.width * SCALE, VIEWPORT.height * SCALE, pattern).toString('base64');

function serveCapture([form, base64]) {
  const fake = window.__RUVA_FAKE__;
  if (form === 'fail') fake.fail('get_overlay_image', 'No AppState is registered.');
  else if (form === 'text') fake.answer('get_overlay_image', base64);
  else fake.answer('get_overlay_image', () => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
}

/** An overlay page whose capture comes as bytes, as a Base64 text, or fails ("fail"). */
async function withOverlay(form, body, base64 = CAPTURE) {
  const opened = await openPage('overlay-m1', 'overlay.html?overlay=m1', {
    viewport: VIEWPORT,
    deviceScale: SCALE,
    init: [[serveCapture, [form, base64]]],
  });
  const { context, page, violations, errors } = opened;
  try {
    if (form !== 'fail' && base64.length > 0) {
      await page.waitForFunction(() => document.querySelector('[data-overlay-image]')?.complete === true);
    }
    await body(page);
    assert(violations.length === 0, `CSP violations: ${violations.join(', ')}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
  }
}

async function drag(page, [x0, y0], [x1, y1], { release = true } = {}) {
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  await page.mouse.move(x1, y1, { steps: 3 });
  if (release) await page.mouse.up();
}

const reports = (page) => calls(page, 'report_region').then((list) => list.map((args) => args.pngBase64));

async function reported(page, count) {
  await page.waitForFunction((n) => window.__RUVA_FAKE__.callsOf('report_region').length >= n, count);
  const list = await reports(page);
  assert(list.length === count, `expected ${count} report(s), got ${list.length}`);
  return list[count - 1];
}

/** Checks a reported PNG against the capture region that starts at (sx, sy). */
function expectRegion(base64, [sx, sy], [width, height]) {
  assert(typeof base64 === 'string' && !base64.startsWith('data:'), `report is not plain Base64: ${String(base64).slice(0, 30)}`);
  const png = decodePng(Buffer.from(base64, 'base64'));
  assert(png.width === width && png.height === height, `PNG is ${png.width} × ${png.height}, expected ${width} × ${height}`);
  for (const [dx, dy] of [[0, 0], [width - 1, 0], [0, height - 1], [width - 1, height - 1], [width >> 1, height >> 1]]) {
    const got = png.at(dx, dy);
    const want = [...pattern(sx + dx, sy + dy), 255];
    assert(same(got, want), `pixel (${dx}, ${dy}) is ${got}, expected capture pixel (${sx + dx}, ${sy + dy}) ${want}`);
  }
  return png;
}

const visibleParts = (page) =>
  page.evaluate(() => {
    const image = document.querySelector('[data-overlay-image]');
    const overlay = document.querySelector('[data-view="overlay"]');
    return {
      image: image !== null && getComputedStyle(image).visibility === 'visible',
      frame: document.querySelector('[data-overlay-frame]') !== null,
      cursor: getComputedStyle(overlay).cursor,
      overflow: getComputedStyle(overlay).overflow,
    };
  });

test('overlay: a 100 × 50 CSS px drag reports the 150 × 75 capture pixels under it, from bytes or Base64', async () => {
  for (const form of ['bytes', 'text']) {
    await withOverlay(form, async (page) => {
      await drag(page, [40, 30], [140, 80], { release: false });
      const label = await page.textContent('[data-overlay-size]');
      assert(label === '100 × 50', `${form}: label ${label}`);
      const shown = await page.evaluate(() => {
        const box = (s) => JSON.parse(JSON.stringify(document.querySelector(s).getBoundingClientRect()));
        return { frame: box('[data-overlay-frame]'), label: box('[data-overlay-size]'), veil: getComputedStyle(document.querySelector('[data-overlay-veil]')).clipPath };
      });
      assert(shown.frame.x === 40 && shown.frame.y === 30 && shown.frame.width === 100 && shown.frame.height === 50, `frame ${JSON.stringify(shown.frame)}`);
      assert(shown.label.x === 40 && shown.label.y === 10, `label at ${shown.label.x}, ${shown.label.y}`);
      assert(shown.veil.includes('evenodd') && shown.veil.includes('140px 80px'), `veil ${shown.veil}`);
      if (form === 'bytes') await screenshot(page, 'overlay-selection.png');
      await page.mouse.up();
      expectRegion(await reported(page, 1), [60, 45], [150, 75]);
      const parts = await visibleParts(page);
      assert(parts.image && parts.cursor === 'crosshair' && parts.overflow === 'hidden', `page ${JSON.stringify(parts)}`);
    });
  }
});

test('overlay: a reverse drag gives the same PNG; the label stays inside the window', async () => {
  await withOverlay('bytes', async (page) => {
    await drag(page, [40, 30], [140, 80]);
    const forward = await reported(page, 1);
    await drag(page, [140, 80], [40, 30]);
    const reverse = await reported(page, 2);
    assert(reverse === forward, 'the reverse drag reports another PNG');
    expectRegion(reverse, [60, 45], [150, 75]);
    await drag(page, [300, 390], [200, 5], { release: false });
    const top = await page.evaluate(() => document.querySelector('[data-overlay-size]').getBoundingClientRect().y);
    assert(top === 0, `label top ${top}`);
    await page.mouse.up();
    expectRegion(await reported(page, 3), [300, 8], [150, 578]);
  });
});

test('overlay: a click and a 3 × 200 drag are cleared without a call; 4 × 4 is reported', async () => {
  await withOverlay('bytes', async (page) => {
    await page.mouse.click(200, 200);
    await drag(page, [100, 100], [103, 300]);
    const parts = await visibleParts(page);
    assert(!parts.frame, 'the too-narrow selection is cleared');
    assert((await reports(page)).length === 0, 'nothing reported for a click or a 3 px wide drag');
    await drag(page, [10, 20], [14, 24]);
    expectRegion(await reported(page, 1), [15, 30], [6, 6]);
  });
});

test('overlay: Escape mid-drag cancels at once', async () => {
  await withOverlay('bytes', async (page) => {
    await drag(page, [40, 30], [140, 80], { release: false });
    await page.keyboard.press('Escape');
    assert((await reported(page, 1)) === null, 'Escape reports null');
    await page.mouse.up();
    assert(same(await reports(page), [null]), 'the drag ended by Escape reports nothing more');
  });
});

test('overlay: a capture that fails to load leaves an empty page that Escape cancels', async () => {
  const notPng = Buffer.from('not a picture').toString('base64');
  for (const [form, base64] of [['fail', CAPTURE], ['bytes', notPng], ['bytes', '']]) {
    await withOverlay(
      form,
      async (page) => {
        if (base64 === notPng) await page.waitForFunction(() => document.querySelector('[data-overlay-image]')?.complete === true);
        const parts = await visibleParts(page);
        assert(!parts.image && parts.cursor === 'crosshair', `${form} ${base64.length}: ${JSON.stringify(parts)}`);
        await page.keyboard.press('Escape');
        assert((await reported(page, 1)) === null, 'Escape reports null');
      },
      base64,
    );
  }
});

test('overlay: a failed report closes the overlays', async () => {
  await withOverlay('bytes', async (page) => {
    await page.evaluate(() => window.__RUVA_FAKE__.fail('report_region', 'window not found: chat-1'));
    await drag(page, [40, 30], [140, 80]);
    await page.waitForFunction(() => window.__RUVA_FAKE__.callsOf('close_overlays').length === 1);
    expectRegion((await reports(page))[0], [60, 45], [150, 75]);
  });
});
