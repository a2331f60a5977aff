// Every text of the chat window, every settings section and the history is readable: at least
// 4.5:1 against what lies behind it, in the light and the dark theme, in English and German.
// The drop-downs' option lists included.
import { readFileSync } from 'node:fs';
import { assert, env, openPage, screenshot, test } from '../harness.mjs';

const contrastCheck = readFileSync(new URL('../contrast-check.js', import.meta.url), 'utf8');

/** The texts below 4.5:1 in the page as it stands, with `what` for the message. */
async function unreadable(page, what) {
  const { checked, findings } = await page.evaluate(`(${contrastCheck})(4.5)`);
  assert(checked > 5, `${what}: only ${checked} texts were found`);
  return findings.map((f) => `${what}: "${f.text}" at ${f.where}: ${f.unreadable ?? `${f.fg} on ${f.bg} = ${f.ratio}`}`);
}

const ANSWER = '## Result\n\nUse `run()` and read [the docs](https://example.org/docs).\n\n```js\n// note\nconst a = "x";\n```\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\n> quoted';

function settingsFor(baseUrl, theme, language) {
  return {
    version: 7,
    revision: 0,
    onboardingCompleted: true,
    readyNoticeShown: true,
    modelSource: 'byok',
    general: { language, theme },
    providers: [{ id: 'p1', preset: 'custom', name: 'Loopback', baseUrl, enabled: true, keyPresent: true, cachedModels: ['test-model'] }],
    modelSlots: {
      quick: { id: 'quick', provider: 'p1', model: 'test-model', reasoningEffort: 'low' },
      deep: { id: 'deep', provider: 'p1', model: '', reasoningEffort: 'low' },
    },
    webSearch: { source: 'exa', enabled: true },
    advanced: { pasteThreshold: 10 },
  };
}

for (const theme of ['light', 'dark']) {
  for (const language of ['en', 'de']) {
    test(`contrast of every text: chat, settings and history (${theme}, ${language})`, async () => {
      const { TEST_SECRETS, startProviderServer, chatEvents, sse, streamReply } = env.support;
      const provider = await startProviderServer({ models: ['test-model'] });
      const { context, page, errors } = await openPage('chat-1', 'index.html', {
        language,
        stored: settingsFor(provider.baseUrl, theme, language),
        answers: { get_provider_api_key: TEST_SECRETS.providerKey, get_api_key: null },
        contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] },
        init: [[(count) => window.__RUVA_FAKE_HISTORY__(count), 12]],
      });
      const problems = [];
      const look = async (what) => {
        problems.push(...(await unreadable(page, what)));
        await screenshot(page, `contrast-${theme}-${language}-${what}.png`);
      };
      try {
        await page.waitForSelector(`html[data-theme="${theme}"] [data-view="chat"] .composer`);
        await look('empty-chat');

        provider.next('POST', '/chat/completions', streamReply([sse(chatEvents({ content: [ANSWER] }), { done: false }), sse([], { done: true })]));
        await page.locator('textarea.composer-input').fill('A question');
        await page.locator('textarea.composer-input').press('Enter');
        await page.waitForSelector('.message.assistant:not([data-live]) .action-row');
        // A pasted text long enough to become a clipboard card.
        await page.evaluate(() => navigator.clipboard.writeText('pasted text that becomes a card'));
        await page.locator('textarea.composer-input').focus();
        await page.keyboard.press('Control+V');
        await page.waitForSelector('.composer .context-card');
        await page.locator('textarea.composer-input').fill('typed');
        await look('conversation');

        await page.click('.title-bar button[data-action="settings"], button[aria-label="Settings"], button[aria-label="Einstellungen"]');
        await page.waitForSelector('[data-panel="settings"]');
        for (const section of ['General', 'Models', 'Shortcuts', 'Chips', 'Appearance', 'Advanced', 'Account']) {
          await page.click(`.settings-sidebar [data-section="${section}"]`);
          await page.waitForSelector(`[data-section-content="${section}"]:not([hidden])`);
          if (section === 'Advanced') {
            for (const card of await page.$$('[data-section-content="Advanced"] .collapsible[data-open="false"] .settings-collapse')) await card.click();
          }
          await look(`settings-${section.toLowerCase()}`);
        }
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-panel="settings"]', { state: 'detached' });

        await page.click('button[aria-label="History"], button[aria-label="Verlauf"]');
        await page.waitForSelector('[data-panel="history"] .history-row');
        await look('history');
        assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
      } finally {
        await context.close();
        await provider.close();
      }
      assert(problems.length === 0, `${problems.length} texts below 4.5:1:\n    ${problems.join('\n    ')}`);
    });
  }
}
