// A frameless window moves with a press on its page's background, never with a press on a scroll
// bar: every scroll bar the user can grab in every view (the conversation, its code blocks, the
// composer, settings, history, onboarding) is pressed with the mouse, and no window drag may start.
import { assert, chatSettings, env, openPage, test } from '../harness.mjs';

/** In the page: the middle of every scroll bar the user can grab, with the scroller's name. Each
 *  press may scroll; `restoreScroll` puts every scroller back, so the next bar is where it was found. */
function scrollBars() {
  const bars = [];
  const scrolled = [];
  window.restoreScroll = () => scrolled.forEach(([e, top, left]) => Object.assign(e, { scrollTop: top, scrollLeft: left }));
  window.scrollerAt = (index) => scrolled[index][0];
  window.barAt = (index, x, y) => document.elementFromPoint(x, y) === scrolled[index][0];
  const name = (e) => `${e.tagName.toLowerCase()}.${[...e.classList].join('.')}`;
  for (const scroller of document.querySelectorAll('*')) {
    if (scroller.closest('[inert]')) continue;
    const style = getComputedStyle(scroller);
    const rect = scroller.getBoundingClientRect();
    const border = (side) => parseFloat(style[`border${side}Width`]) || 0;
    const axes = [
      // [scrolls, room the bar takes, its middle]
      [/(auto|scroll)/.test(style.overflowY) && scroller.scrollHeight > scroller.clientHeight,
        scroller.offsetWidth - scroller.clientWidth - border('Left') - border('Right'),
        (bar) => [rect.right - border('Right') - bar / 2, rect.top + rect.height / 2]],
      [/(auto|scroll)/.test(style.overflowX) && scroller.scrollWidth > scroller.clientWidth,
        scroller.offsetHeight - scroller.clientHeight - border('Top') - border('Bottom'),
        (bar) => [rect.left + rect.width / 2, rect.bottom - border('Bottom') - bar / 2]],
    ];
    for (const [scrolls, bar, middle] of axes) {
      if (!scrolls || bar <= 0) continue;
      const [x, y] = middle(bar);
      // Only a bar in view and on top is the user's to press.
      if (y < 0 || y >= innerHeight || x < 0 || x >= innerWidth || document.elementFromPoint(x, y) !== scroller) continue;
      bars.push({ name: name(scroller), x, y, index: scrolled.length });
      scrolled.push([scroller, scroller.scrollTop, scroller.scrollLeft]);
    }
  }
  return bars;
}

const drags = (page) => page.evaluate(() => window.__RUVA_FAKE__.windowOps.filter((o) => o.op === 'startDragging').length);

/** Presses each scroll bar of the view; answers the names of the scrollers pressed. */
async function pressEveryScrollBar(page, view) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const bars = await page.evaluate(scrollBars);
  for (const bar of bars) {
    // A press that landed elsewhere proves nothing: parts of a long conversation take their real
    // heights as they come into view, and the bar can move between finding it and the press.
    let landed = false;
    for (let attempt = 0; attempt < 5 && !landed; attempt += 1) {
      // Back where it was found, also after a scroll the last press left running.
      await page.waitForFunction(({ index, x, y }) => (window.restoreScroll(), window.barAt(index, x, y)), bar);
      await page.evaluate((index) => {
        window.pressedBar = null;
        document.addEventListener('mousedown', (e) => (window.pressedBar = e.target === window.scrollerAt(index)), { capture: true, once: true });
      }, bar.index);
      const before = await drags(page);
      await page.mouse.move(bar.x, bar.y);
      await page.mouse.down();
      await page.mouse.up();
      landed = await page.evaluate(() => window.pressedBar);
      if (landed) assert((await drags(page)) === before, `${view}: a press on the scroll bar of ${bar.name} started a window drag`);
    }
    assert(landed, `${view}: the scroll bar of ${bar.name} moved away from each of 5 presses`);
  }
  return bars.map((b) => b.name);
}

function seed(messages) {
  const history = window.__RUVA_FAKE_HISTORY__(40);
  history.sessions[0].messages = messages.map(([id, role, content]) => ({
    id, role, content, contextJson: '[]', errorJson: null, modelSlot: null, providerName: null, model: null, sourcesJson: '[]',
    searchNote: null, activityJson: '[]', reasoning: null, branchId: null, action: null, actionOutput: null, displayContent: null,
    createdAt: new Date().toISOString(), attachments: [],
  }));
}

const CODE = `\`\`\`js\nconst line = '${'a long line of code '.repeat(12)}';\n\`\`\``;
const conversation = Array.from({ length: 10 }, (_, i) => [
  [`q${i}`, 'user', `Question ${i}: how does part ${i} work?`],
  [`a${i}`, 'assistant', i === 9 ? `Like this:\n\n${CODE}\n\nDone.` : `Part ${i} works like this. `.repeat(12)],
]).flat();

async function withWindow(stored, viewport, fn) {
  const { TEST_SECRETS, startProviderServer } = env.support;
  const provider = await startProviderServer();
  const { context, page, errors } = await openPage('chat-1', 'index.html', {
    viewport,
    stored: stored(provider.baseUrl),
    answers: { get_provider_api_key: TEST_SECRETS.providerKey, get_api_key: null },
    init: [[seed, conversation]],
    scrollBars: true,
  });
  try {
    await fn(page);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
    await provider.close();
  }
}

const missing = (pressed, expected) => expected.filter((name) => !pressed.some((p) => p.startsWith(name)));

test('no press on a scroll bar of any view moves the window; a press on the background does', async () => {
  await withWindow((url) => chatSettings(url), { width: 420, height: 640 }, async (page) => {
    await page.waitForSelector('[data-view="chat"] .composer');
    await page.click('button[aria-label="History"]');
    await page.click('.history-row[data-session-id="session-00001"]');
    await page.waitForSelector('.message[data-message-id="a9"] pre');
    // The list is scrolled as a user scrolls it: scrollIntoView would scroll the window's frame too.
    await page.$eval('.message[data-message-id="a9"] pre', (pre) => {
      const list = pre.closest('.message-list');
      const offset = pre.getBoundingClientRect().top - list.getBoundingClientRect().top;
      list.scrollTo({ top: list.scrollTop + offset - (list.clientHeight - pre.offsetHeight) / 2, behavior: 'instant' });
    });
    const chat = await pressEveryScrollBar(page, 'the conversation');
    await page.fill('textarea.composer-input', Array.from({ length: 60 }, (_, i) => `line ${i}`).join('\n'));
    chat.push(...(await pressEveryScrollBar(page, 'the composer')));

    // The list's background, beside the messages, still moves the window.
    const background = await page.evaluate(() => {
      const r = document.querySelector('.message-list').getBoundingClientRect();
      for (let y = r.top + 2; y < r.bottom; y += 2) {
        if (document.elementFromPoint(r.left + 4, y)?.matches('.message-list')) return { x: r.left + 4, y };
      }
      return null;
    });
    assert(background, 'no background of the message list to press');
    const before = await drags(page);
    await page.mouse.move(background.x, background.y);
    await page.mouse.down();
    await page.mouse.up();
    assert((await drags(page)) === before + 1, 'a press on the list background started no window drag');

    await page.click('button[aria-label="Settings"]');
    await page.waitForSelector('[data-panel="settings"] [data-section-content="General"]');
    const settings = await pressEveryScrollBar(page, 'settings');
    await page.click('.settings-back');
    await page.waitForSelector('[data-panel="settings"]', { state: 'detached' });
    await page.click('button[aria-label="History"]');
    await page.waitForSelector('[data-panel="history"] .history-row');
    const history = await pressEveryScrollBar(page, 'history');
    const absent = [
      ...missing(history, ['div.history-list']),
      ...missing(chat, ['div.message-list', 'pre', 'textarea.composer-input']),
      ...missing(settings, ['div.settings-main']),
    ];
    assert(absent.length === 0, `scroll bars not found to press: ${absent.join(', ')} (pressed ${[...history, ...chat, ...settings].join(', ')})`);
  });

  // A first start: onboarding in a window too low for it.
  await withWindow(() => 'not an object', { width: 420, height: 420 }, async (page) => {
    await page.waitForSelector('[role="dialog"].onboarding');
    const onboarding = await pressEveryScrollBar(page, 'onboarding');
    assert(missing(onboarding, ['div.onboarding']).length === 0, `onboarding's scroll bar not found: pressed ${onboarding.join(', ')}`);
  });
});
