// The pages' application services: a factory reset started in one of two chat pages reloads
// both, the other as a follower; a chat window's taskbar-pin offer and earlier-product hint.
import { assert, chatSettings, env, openPage, test } from '../harness.mjs';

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

test('a chat window offers the taskbar pin after its third answered question, once, and shows the earlier-product hint until closed', async () => {
  const { TEST_SECRETS, startProviderServer } = env.support;
  const provider = await startProviderServer();
  const { context, page, violations, errors } = await openPage('chat-1', 'index.html', {
    stored: chatSettings(provider.baseUrl),
    answers: {
      get_provider_api_key: TEST_SECRETS.providerKey,
      get_api_key: null,
      take_pending_deep_links: [],
      get_auth_session: null,
      taskbar_pin_status: { supported: true, pinned: false, reason: null },
      legacy_app_installed: true,
    },
  });
  try {
    await page.waitForSelector('[data-view="chat"] .composer');
    await page.waitForSelector('[data-notice="legacy-uninstall"]');
    await page.click('[data-notice="legacy-uninstall"] button:has-text("Got it")');
    await page.waitForFunction(() => window.__RUVA_FAKE__.savedStores.get('settings.json')?.settings?.legacyUninstallHintShown === true);
    // The flag may be stored before the notice's removal is drawn.
    const gone = await page
      .waitForSelector('[data-notice="legacy-uninstall"]', { state: 'detached', timeout: 5000 })
      .then(() => true, () => false);
    assert(gone, 'the hint is gone');

    const input = page.locator('textarea.composer-input');
    for (let question = 1; question <= 4; question += 1) {
      await input.fill(`Question ${question}`);
      await input.press('Enter');
      await page.waitForFunction((n) => document.querySelectorAll('.message.assistant').length === n && !document.querySelector('[data-live="true"]'), question);
      if (question >= 3) await page.waitForSelector('[data-notice="taskbar-pin"]');
      else assert(!(await page.$('[data-notice="taskbar-pin"]')), `offered after question ${question}`);
    }
    const asked = await page.evaluate(() => window.__RUVA_FAKE__.callsOf('taskbar_pin_status').length);
    assert(asked === 1, `pin status asked ${asked} times`);
    assert(violations.length === 0, `CSP violations: ${violations.join(', ')}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
    await provider.close();
  }
});
