// The settings panel in a chat window: keyboard use, own providers against a loopback provider,
// and a picture of every section in both languages.
import { assert, calls, env, screenshot, test, withPage } from '../harness.mjs';

/** Settings with onboarding done; `patch` adds what a test needs. */
function stored(language, patch = {}) {
  return { version: 7, revision: 0, onboardingCompleted: true, readyNoticeShown: true, general: { language }, ...patch };
}

/** Keys kept in the page by the fake host, as the credential store keeps them. */
function keyStore() {
  const keys = {};
  window.__RUVA_FAKE__.answer('set_provider_api_key', ({ args }) => void (keys[args.providerId] = args.value));
  window.__RUVA_FAKE__.answer('get_provider_api_key', ({ args }) => keys[args.providerId] ?? null);
}

function withWindow(options, fn) {
  return withPage('chat-1', options.path ?? 'index.html', options, '[data-view="chat"] .composer', fn);
}

const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return { label: el?.getAttribute('aria-label') ?? el?.textContent ?? '', inPanel: Boolean(el?.closest('[data-panel="settings"]')) };
  });

/** Presses Tab until the focused element's name is `label`. */
async function tabTo(page, label, limit = 80) {
  for (let i = 0; i < limit; i += 1) {
    if ((await focused(page)).label === label) return;
    await page.keyboard.press('Tab');
  }
  throw new Error(`Tab never reached "${label}"`);
}

test('settings by keyboard: open, Tab stays inside, record, Escape stops recording, Escape closes and saves once', async () => {
  await withWindow({ stored: stored('en'), clock: true }, async (page) => {
    await page.waitForFunction(() => window.__RUVA_FAKE__.calls.some((c) => c.command === 'show_chat_window'));
    await tabTo(page, 'Settings');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-panel="settings"]');
    assert((await focused(page)).label === 'Back to app', `first focus: ${(await focused(page)).label}`);
    for (let i = 0; i < 60; i += 1) {
      await page.keyboard.press(i % 7 === 6 ? 'Shift+Tab' : 'Tab');
      assert((await focused(page)).inPanel, `Tab ${i + 1} left the panel for ${(await focused(page)).label}`);
    }
    await tabTo(page, 'Shortcuts');
    await page.keyboard.press('Enter');
    await tabTo(page, 'New chat with selection: Alt+1');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-recording="true"]');
    await page.keyboard.press('Control+Alt+J');
    await page.waitForSelector('[data-recording="true"]', { state: 'detached' });
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-recording="true"]');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-recording="true"]', { state: 'detached' });
    assert(await page.$('[data-panel="settings"]'), 'the first Escape closed the panel');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-panel="settings"]', { state: 'detached' });
    await page.waitForFunction(() => window.__RUVA_FAKE__.calls.some((c) => c.command === 'emit_settings_changed'));
    // Any save still waiting would run within this time.
    await page.clock.runFor(1000);
    const saves = await calls(page, 'emit_settings_changed');
    assert(saves.length === 1, `saved ${saves.length} times`);
    const saved = saves[0].payload;
    assert(saved.revision === 1, `revision ${saved.revision}`);
    assert(saved.shortcuts.context.accelerator === 'CmdOrCtrl+Alt+J', `recorded ${saved.shortcuts.context.accelerator}`);
    const capture = (await calls(page, 'set_shortcut_capture')).map((c) => c.active);
    assert(JSON.stringify(capture) === '[true,false,true,false]', `capture switches ${capture}`);
    assert((await calls(page, 'hide_chat_window')).length === 0, 'the window stayed open');
  });
});

test('own keys: a custom provider at the loopback URL, its key saved once, sorted models and a check', async () => {
  const { startProviderServer, TEST_SECRETS } = env.support;
  const provider = await startProviderServer({ models: ['gpt-4o', 'text-embedding-3-large', 'gpt-4.1'] });
  try {
    const settings = stored('en', { modelSource: 'byok', providers: [], webSearch: { source: 'off', enabled: false } });
    await withWindow({ path: 'index.html?mode=settings', stored: settings, init: [[keyStore]], clock: true }, async (page) => {
      await page.click('[data-section="Models"]');
      await page.selectOption('[data-select="add-provider"]', 'custom');
      await page.click('[data-action="add-provider"]');
      await page.fill('[data-input="provider-base-url"]', provider.baseUrl);
      await page.type('[data-secret="provider-key"]', TEST_SECRETS.providerKey, { delay: 20 });
      await page.waitForFunction(() => window.__RUVA_FAKE__.calls.some((c) => c.command === 'set_provider_api_key'));
      await page.clock.runFor(1000);
      const saves = await calls(page, 'set_provider_api_key');
      assert(saves.length === 1 && saves[0].value === TEST_SECRETS.providerKey, `key saves ${saves.length}`);
      await page.selectOption('[data-select="quick-provider"]', { label: 'Custom' });
      await page.waitForFunction(() => document.querySelectorAll('[data-select="quick-model"] option').length > 2);
      const models = await page.$$eval('[data-select="quick-model"] option', (o) => o.map((e) => e.value).filter((v) => v && !v.startsWith('\u0000')));
      assert(JSON.stringify(models) === '["gpt-4.1","gpt-4o"]', `models ${models}`);
      await page.click('[data-action="check"]');
      await page.waitForSelector('.settings-check');
      const result = await page.textContent('.settings-check');
      assert(result === 'Reachable. This server does not check keys on its model list.', `check: ${result}`);
      assert(provider.requests.some((r) => r.path.endsWith('/models')), 'the models list was asked for');
      await screenshot(page, 'settings-models-own-provider.png');
    });
  } finally {
    await provider.close();
  }
});

for (const language of ['en', 'de']) {
  test(`a picture of every settings section (${language})`, async () => {
    const { startProviderServer, TEST_SECRETS } = env.support;
    const server = await startProviderServer({ models: ['gpt-4o', 'gpt-4.1'] });
    const provider = { id: 'p1', preset: 'custom', name: 'Loopback', baseUrl: server.baseUrl, enabled: true, keyPresent: true, cachedModels: ['gpt-4.1', 'gpt-4o'] };
    const byok = stored(language, {
      modelSource: 'byok',
      providers: [provider],
      modelSlots: { quick: { id: 'quick', provider: 'p1', model: 'gpt-4o', reasoningEffort: 'low' }, deep: { id: 'deep', provider: 'p1', model: 'gpt-4.1', reasoningEffort: 'high' } },
      webSearch: { source: 'exa', enabled: true, disableForFast: true },
    });
    const answers = { get_provider_api_key: TEST_SECRETS.providerKey, app_metadata: { version: '2.3.0', distribution_channel: 'direct', os: 'windows' } };
    try {
      await withWindow({ path: 'index.html?mode=settings', stored: byok, language, answers }, async (page) => {
        for (const section of ['General', 'Models', 'Shortcuts', 'Chips', 'Appearance']) {
          await page.click(`.settings-sidebar [data-section="${section}"]`);
          await page.waitForSelector(`[data-section-content="${section}"]:not([hidden])`);
          // The discovery confirms the stored lists, and the stale-list notes go.
          if (section === 'Models') await page.waitForSelector('[data-section-content="Models"] .settings-note', { state: 'detached' });
          await screenshot(page, `settings-${section.toLowerCase()}-${language}.png`);
        }
        assert((await page.$$('[data-notice]')).length === 0, `notices: ${await page.$$eval('[data-notice]', (n) => n.map((e) => e.textContent))}`);
        await page.click('.settings-sidebar [data-section="Advanced"]');
        for (const card of await page.$$('.collapsible .settings-collapse')) await card.click();
        await page.evaluate(() => document.querySelector('.settings-main').scrollTo(0, 0));
        await screenshot(page, `settings-advanced-${language}.png`);
        await page.evaluate(() => document.querySelector('.settings-main').scrollTo(0, 100000));
        await screenshot(page, `settings-advanced-end-${language}.png`);
        await page.click('[data-action="factory-reset"]');
        await page.waitForSelector('[role="alertdialog"]');
        await screenshot(page, `settings-reset-confirmation-${language}.png`);
        await page.keyboard.press('Escape');
        await page.waitForSelector('[role="alertdialog"]', { state: 'detached' });
        assert(await page.$('[data-panel="settings"]'), 'Escape in the confirmation closed the panel');
        await page.click('.settings-sidebar [data-section="Account"]');
        await screenshot(page, `settings-account-signed-out-${language}.png`);
      });
    } finally {
      await server.close();
    }
    const signedIn = { get_auth_session: { email: 'ada@example.org', sub: 'user-1' } };
    await withWindow({ path: 'index.html?mode=settings', stored: stored(language), language, answers: signedIn }, async (page) => {
      await page.waitForSelector('.settings-badge');
      await page.click('.settings-sidebar [data-section="Account"]');
      await screenshot(page, `settings-account-signed-in-${language}.png`);
    });
  });
}
