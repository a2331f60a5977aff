// The controller page: its duties under the production CSP.
import { join } from 'node:path';
import { assert, test, openPage, calls, env } from '../harness.mjs';

test('the controller page loads under the production CSP and takes up its duties', async () => {
  const { context, page, response, violations, errors } = await openPage('main', 'index.html');
  try {
    assert(response.headers()['content-security-policy'] === env.server.csp, 'the page is served with the configured CSP');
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

// The controller window stays hidden for the whole run: it holds only its own code.
test('the controller page loads its own view and a small part of the chat window\'s code', async () => {
  const scripts = async (label, ready) => {
    const { context, page } = await openPage(label, 'index.html');
    try {
      await page.waitForSelector(ready, { state: 'attached' });
      await page.waitForLoadState('networkidle');
      return new Map(await page.evaluate(() => performance.getEntriesByType('resource').filter((r) => r.name.endsWith('.js')).map((r) => [r.name.replace(/.*\//, ''), r.encodedBodySize])));
    } finally {
      await context.close();
    }
  };
  const controller = await scripts('main', '[data-view="controller"]');
  const chat = await scripts('chat-1', '[data-view="chat"] .composer');
  const bytes = (m) => [...m.values()].reduce((a, b) => a + b, 0);
  const own = [...controller.keys()].filter((name) => !chat.has(name) && !name.startsWith('ControllerWindow-'));
  assert(own.length === 0, `only the controller loads ${own}`);
  assert(bytes(controller) * 2 < bytes(chat), `the controller loads ${bytes(controller)} of the chat window's ${bytes(chat)} bytes: ${[...controller.keys()]}`);
});
