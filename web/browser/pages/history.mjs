// The history panel in a chat window: a stored history of 120 chats in the fake host, opened,
// searched and worked on with the keyboard and the pointer, under the production CSP.
import { assert, calls, chatSettings, env, openPage, same, screenshot, test } from '../harness.mjs';

/** A chat window over 120 stored chats, 12 hours apart, the newest five minutes old; `fn` gets the page and the provider. */
async function withHistory({ language = 'en' } = {}, fn) {
  const { TEST_SECRETS, startProviderServer } = env.support;
  const provider = await startProviderServer();
  const { context, page, violations, errors } = await openPage('chat-1', 'index.html', {
    language,
    stored: chatSettings(provider.baseUrl, { language }),
    answers: { get_provider_api_key: TEST_SECRETS.providerKey, get_api_key: null },
    init: [[(count) => window.__RUVA_FAKE_HISTORY__(count), 120]],
  });
  try {
    await page.waitForSelector('[data-view="chat"] .composer');
    try {
      await fn(page, provider);
    } catch (error) {
      const shown = await page.$$eval('[data-panel="history"], [data-notice]', (n) => n.map((e) => e.textContent).join(' | ')).catch(() => '');
      throw new Error(`${error instanceof Error ? error.message : error}\n    shown: ${shown.slice(0, 400)}`);
    }
    assert(violations.length === 0, `CSP violations: ${violations.join(', ')}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
    await provider.close();
  }
}

const panel = '[data-panel="history"]';
const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    return { label: e?.getAttribute('aria-label') ?? null, session: e?.getAttribute('data-session-id') ?? null, tag: e?.tagName ?? null };
  });
const rowIds = (page) => page.$$eval('.history-row', (rows) => rows.map((r) => r.getAttribute('data-session-id')));

async function openWithClick(page) {
  await page.click('button[aria-label="History"]');
  await page.waitForSelector(`${panel} .history-row`);
}

test('history: keyboard only: opens with the search focused, Tab reaches rows and Back, Escape steps back', async () => {
  await withHistory({}, async (page) => {
    // From the composer backwards to the title bar's History button.
    for (let i = 0; i < 12 && (await focused(page)).label !== 'History'; i += 1) await page.keyboard.press('Shift+Tab');
    assert((await focused(page)).label === 'History', 'Shift+Tab reaches History');
    await page.keyboard.press('Enter');
    await page.waitForSelector(`${panel} .history-row`);
    assert((await focused(page)).label === 'Search chats', 'the search has the focus');

    await page.keyboard.press('Tab');
    assert((await focused(page)).session === 'session-00001', `Tab reaches the first row: ${JSON.stringify(await focused(page))}`);
    await page.keyboard.press('Tab');
    assert((await focused(page)).session === 'session-00002', 'and the next');
    for (let i = 0; i < 20; i += 1) await page.keyboard.press('Tab');
    const deep = await focused(page);
    assert(deep.session === 'session-00022', `the 22nd row is reached through the virtual list: ${JSON.stringify(deep)}`);
    for (let i = 0; i < 30 && (await focused(page)).label !== 'Back'; i += 1) await page.keyboard.press('Shift+Tab');
    assert((await focused(page)).label === 'Back', 'Shift+Tab reaches Back');

    await page.focus(`${panel} input[aria-label="Search chats"]`);
    await page.keyboard.type('poem');
    await page.waitForFunction(() => {
      const rows = [...document.querySelectorAll('.history-row')];
      return rows.length > 0 && rows.every((r) => r.textContent.startsWith('Poem draft')) && !document.querySelector('.history-group');
    });
    await page.keyboard.press('Escape');
    assert((await page.inputValue(`${panel} input[aria-label="Search chats"]`)) === '', 'the first Escape clears the search');
    assert(await page.$(panel), 'the panel stays');
    await page.keyboard.press('Escape');
    await page.waitForSelector(panel, { state: 'detached' });
    assert((await calls(page, 'hide_window')).length === 0, 'Escape in the panel does not hide the window');
  });
});

test('history: grouped list, search, context menu and rename by pointer (screenshots)', async () => {
  await withHistory({}, async (page) => {
    await openWithClick(page);
    const groups = await page.$$eval('.history-group', (g) => g.map((e) => e.textContent));
    assert(same(groups, ['Today', 'Yesterday', 'This week']), `the groups in view: ${groups}`);
    const tooltip = await page.getAttribute('.history-row[data-session-id="session-00001"]', 'title');
    assert(/^Trip plan 1, \d\d\/\d\d\/\d{4}, \d\d:\d\d (AM|PM)$/.test(tooltip), `an en-US tooltip has a 12-hour time: ${tooltip}`);
    await screenshot(page, 'history-grouped.png');

    await page.fill(`${panel} input[aria-label="Search chats"]`, 'release');
    await page.waitForFunction(() => {
      const rows = [...document.querySelectorAll('.history-row')];
      return rows.length > 0 && rows.every((r) => r.textContent.startsWith('Release plan'));
    });
    await page.waitForSelector('button[aria-label="Clear search"]');
    await screenshot(page, 'history-search.png');
    await page.click('button[aria-label="Clear search"]');
    await page.waitForSelector('.history-group');

    await page.click('.history-row[data-session-id="session-00003"]', { button: 'right', position: { x: 300, y: 20 } });
    await page.waitForSelector('.history-menu');
    const box = await page.$eval('.history-menu', (m) => ({ left: m.getBoundingClientRect().left, top: m.getBoundingClientRect().top }));
    assert(box.left === 420 - 200, `the menu stays inside the window: ${JSON.stringify(box)}`);
    await page.click('[role="menuitem"]:has-text("Delete")');
    await page.waitForSelector('[role="menuitem"]:has-text("Really delete?")');
    await screenshot(page, 'history-menu.png');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.history-menu', { state: 'detached' });

    await page.click('.history-row[data-session-id="session-00003"]', { button: 'right' });
    await page.click('[role="menuitem"]:has-text("Rename")');
    const rename = 'input[aria-label="Chat title"]';
    await page.waitForSelector(rename);
    assert(await page.$eval(rename, (e) => e === document.activeElement && e.selectionEnd - e.selectionStart === e.value.length), 'focused and selected');
    await page.keyboard.type('Recipes for May');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.history-row[data-session-id="session-00003"]:has-text("Recipes for May")');
    const renamed = await calls(page, 'rename_session');
    assert(renamed.length === 1 && renamed[0].title === 'Recipes for May', `rename: ${JSON.stringify(renamed)}`);
  });
});

test('history: the grouped list in German', async () => {
  await withHistory({ language: 'de' }, async (page) => {
    await page.click('button[aria-label="Verlauf"]');
    await page.waitForSelector(`${panel} .history-row`);
    const groups = await page.$$eval('.history-group', (g) => g.map((e) => e.textContent));
    assert(groups[0] === 'Heute' && groups.includes('Gestern'), `groups: ${groups}`);
    const time = await page.textContent('.history-row[data-session-id="session-00001"] .history-row-time');
    assert(time === 'vor 5 Min.', `relative time: ${time}`);
    const tooltip = await page.getAttribute('.history-row[data-session-id="session-00001"]', 'title');
    assert(/, \d\d\.\d\d\.\d{4}, \d\d:\d\d$/.test(tooltip), `a de-DE tooltip has a 24-hour time: ${tooltip}`);
    await screenshot(page, 'history-grouped-de.png');
  });
});

test('history: opening a row claims and loads it and closes the panel; the shown chat is marked and renamed in place', async () => {
  await withHistory({}, async (page) => {
    await openWithClick(page);
    await page.click('.history-row[data-session-id="session-00002"]');
    await page.waitForSelector(panel, { state: 'detached' });
    assert(same(await calls(page, 'claim_session').then((c) => c.map((a) => a.sessionId)), ['session-00002']), 'claimed');
    assert(same(await calls(page, 'load_session').then((c) => c.map((a) => a.id)), ['session-00002']), 'loaded');
    await page.waitForSelector('.message.user:has-text("Question about release plan number 2")');

    await openWithClick(page);
    assert((await page.getAttribute('.history-row[data-session-id="session-00002"]', 'aria-current')) === 'true', 'the shown chat is marked');
    await page.click('.history-row[data-session-id="session-00002"]', { button: 'right' });
    await page.click('[role="menuitem"]:has-text("Rename")');
    await page.fill('input[aria-label="Chat title"]', 'Launch checklist');
    await page.click('button:has-text("Save")');
    await page.waitForSelector('.history-row[data-session-id="session-00002"]:has-text("Launch checklist")');
    await page.click('button[aria-label="Back"]');
    await page.waitForSelector(panel, { state: 'detached' });
  });
});

test('history: opening a chat while an answer streams posts the busy notice, whose Stop ends the answer', async () => {
  await withHistory({}, async (page, provider) => {
    const { chatEvents, gate, sse, streamReply } = env.support;
    const hold = gate();
    provider.next('POST', '/chat/completions', streamReply([sse(chatEvents({ content: ['Erste '] }), { done: false }), hold, sse([], { done: true })]));
    await page.fill('textarea.composer-input', 'Frage');
    await page.press('textarea.composer-input', 'Enter');
    await page.waitForSelector('.message.assistant[data-live="true"]');
    await openWithClick(page);
    await page.click('.history-row[data-session-id="session-00001"]');
    await page.waitForSelector('[data-notice="history-open-busy"]');
    assert(await page.$(panel), 'the panel stays open');
    assert((await calls(page, 'claim_session')).length === 0, 'nothing was claimed');
    await page.click('[data-notice="history-open-busy"] button:has-text("Stop")');
    await page.waitForSelector('button.send-button:not([data-stop])');
    hold.release();
  });
});

test('history: the sentinel loads one page at a time, the next only when scrolled near the end', async () => {
  await withHistory({}, async (page) => {
    await openWithClick(page);
    const listings = () => page.evaluate(() => window.__RUVA_FAKE__.calls.filter((c) => c.command === 'list_sessions').map((c) => c.args.offset));
    const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));
    await frames();
    assert(same(await listings(), [0]), `one page at open: ${await listings()}`);
    for (const expected of [[0, 50], [0, 50, 100]]) {
      const height = await page.$eval('.history-list', (s) => s.scrollHeight);
      await page.$eval('.history-list', (s) => (s.scrollTop = s.scrollHeight));
      await page.waitForFunction((h) => document.querySelector('.history-list').scrollHeight > h, height);
      await frames();
      assert(same(await listings(), expected), `pages: ${await listings()}`);
    }
    const rows = await page.$$eval('.history-list .virtual-row', (r) => r.length);
    assert(rows > 0 && rows < 40, `only the rows in view are in the page: ${rows}`);
  });
});
