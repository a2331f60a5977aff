// The pages' application services across windows: a factory reset started in one chat page
// reloads every chat page, the others as followers.
import { assert, openPage, test } from '../harness.mjs';

const FOLLOWER_KEY = 'ruva-di.factory-reset-follower';

test('a factory reset with two chat pages reloads both, only the other one with the follower mark', async () => {
  const stored = { version: 7, revision: 0, onboardingCompleted: true, readyNoticeShown: true, general: { language: 'en' } };
  const answers = { list_sessions: { sessions: [], nextOffset: null }, take_pending_deep_links: [], get_auth_session: null };
  // What session storage held when the page's scripts started, before the page read the mark.
  const keepMark = [(key) => void (window.__markAtLoad = sessionStorage.getItem(key)), FOLLOWER_KEY];
  const initiator = await openPage('chat-1', 'index.html?mode=settings&startup_ms=5', { stored, answers, init: [keepMark] });
  const follower = await openPage('chat-2', 'index.html', { stored, answers, init: [keepMark] });
  try {
    for (const { page } of [initiator, follower]) {
      await page.waitForSelector('[data-view="chat"]');
      await page.waitForFunction(() => window.__RUVA_FAKE__.listenerCount(window.__RUVA_TEST_LABEL__, 'factory-reset') > 0);
    }
    const reloads = [initiator, follower].map(({ page }) => page.waitForEvent('load'));
    await initiator.page.evaluate((s) => window.__ruvaEngineProbe.factoryReset(s), stored);
    await Promise.all(reloads);
    for (const { page } of [initiator, follower]) await page.waitForSelector('[data-view="chat"]');

    const state = (page) => page.evaluate((key) => ({ atLoad: window.__markAtLoad, now: sessionStorage.getItem(key), url: location.pathname + location.search }), FOLLOWER_KEY);
    const [first, second] = [await state(initiator.page), await state(follower.page)];
    assert(first.atLoad === null && first.url === '/index.html', `initiator ${JSON.stringify(first)}`);
    assert(second.atLoad === '1' && second.now === null, `follower ${JSON.stringify(second)}`);
    assert(initiator.errors.length === 0 && follower.errors.length === 0, `page errors: ${[...initiator.errors, ...follower.errors].join(', ')}`);
  } finally {
    await initiator.context.close();
    await follower.context.close();
  }
});
