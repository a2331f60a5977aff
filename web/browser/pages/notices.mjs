// What the notices and the window's resize strips may cover: nothing. Every view of a chat window
// (the conversation with a question just sent, settings, history, onboarding) is walked with the
// notices it can have; at every step the page is hit-tested where its text, its controls and its
// scroll bars are, and a notice or a resize strip found on top is a fault. Notices about the
// conversation stay with it: a panel in front shows none of them, and their time stands meanwhile.
import { assert, chatSettings, env, openPage, screenshot, test } from '../harness.mjs';

/**
 * In the page: what a notice or a resize strip lies over. Text and controls are sampled at their
 * corners and centre, a scroll bar along its whole length; content hidden behind something else
 * (a panel) is not looked at, since the user cannot see it anyway.
 */
function coveredInPage() {
  const COVERS = '.notice, .resize-handle';
  const OVERLAY_BAR_PX = 8;
  const CONTROLS = 'button, a[href], input, textarea, select, [role="button"], [role="menuitem"], [role="switch"]';
  const problems = [];
  const describe = (e) => {
    const el = e instanceof Element ? e : e.parentElement;
    const text = (el?.textContent ?? '').trim().slice(0, 40);
    return `${el?.tagName.toLowerCase()}.${[...(el?.classList ?? [])].join('.')}${text ? ` "${text}"` : ''}`;
  };
  const coverAt = (x, y) => {
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return null;
    return document.elementFromPoint(x, y);
  };
  /** The part of a box not clipped away by a scrolling or clipping ancestor, or null. */
  const visibleBox = (element, box) => {
    let { left, top, right, bottom } = box;
    for (let p = element.parentElement; p && p !== document.documentElement; p = p.parentElement) {
      const style = getComputedStyle(p);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      const b = p.getBoundingClientRect();
      left = Math.max(left, b.left);
      top = Math.max(top, b.top);
      right = Math.min(right, b.right);
      bottom = Math.min(bottom, b.bottom);
    }
    right = Math.min(right, innerWidth);
    bottom = Math.min(bottom, innerHeight);
    return right - left >= 2 && bottom - top >= 2 ? { left, top, right, bottom } : null;
  };
  const check = (owner, box, what) => {
    const points = [
      [box.left + 1, box.top + 1],
      [box.right - 1, box.top + 1],
      [(box.left + box.right) / 2, (box.top + box.bottom) / 2],
      [box.left + 1, box.bottom - 1],
      [box.right - 1, box.bottom - 1],
    ];
    for (const [x, y] of points) {
      const top = coverAt(x, y);
      const cover = top?.closest(COVERS);
      if (cover && !cover.contains(owner)) {
        problems.push(`${what} ${describe(owner)} at ${Math.round(x)},${Math.round(y)} lies under ${describe(cover)}`);
        return;
      }
    }
  };
  // Text outside the notices, line by line.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    // Inert content lies behind a panel: not the user's to read or press.
    if (!node.textContent.trim() || node.parentElement.closest(`${COVERS}, [aria-hidden="true"], [inert]`)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const rect of range.getClientRects()) {
      const box = visibleBox(node.parentElement, rect);
      if (box) check(node.parentElement, box, 'text');
    }
  }
  for (const control of document.querySelectorAll(CONTROLS)) {
    if (control.closest(`${COVERS}, [inert]`)) continue;
    const box = visibleBox(control, control.getBoundingClientRect());
    if (box) check(control, box, 'control');
  }
  // Scroll bars, along their whole length: a press there must reach the scroller.
  for (const scroller of document.querySelectorAll('*')) {
    const style = getComputedStyle(scroller);
    if (!/(auto|scroll)/.test(style.overflowY) || scroller.scrollHeight <= scroller.clientHeight || scroller.closest('[inert]')) continue;
    const rect = scroller.getBoundingClientRect();
    const borderRight = parseFloat(style.borderRightWidth);
    // An overlay scroll bar takes no room: it is drawn over the scroller's last pixels.
    const bar = scroller.offsetWidth - scroller.clientWidth - parseFloat(style.borderLeftWidth) - borderRight || OVERLAY_BAR_PX;
    const x0 = rect.right - borderRight - bar;
    const top = rect.top + parseFloat(style.borderTopWidth);
    const bottom = rect.bottom - parseFloat(style.borderBottomWidth);
    // A scroller behind a panel is not the user's to grab.
    const middle = coverAt(x0 + bar / 2, (top + bottom) / 2);
    if (!middle || !(middle === scroller || middle.closest(COVERS))) continue;
    for (let y = top + 0.5; y < bottom; y += 4) {
      for (const x of [x0 + 1, x0 + bar / 2, x0 + bar - 1]) {
        const hit = coverAt(x, y);
        if (hit && hit !== scroller) {
          problems.push(`the scroll bar of ${describe(scroller)} at ${Math.round(x)},${Math.round(y)} lies under ${describe(hit)}`);
          y = bottom;
          break;
        }
      }
    }
  }
  return problems;
}

async function nothingCovered(page, step) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  // A notice sliding in stands a few pixels over what lies above it until it is in place.
  await page.waitForFunction(() => !document.getAnimations().some((a) => a.animationName === 'notice-in'));
  const problems = await page.evaluate(coveredInPage);
  await screenshot(page, `notices-${step.replace(/[^a-z0-9]+/gi, '-')}.png`);
  assert(problems.length === 0, `${step}: ${problems.slice(0, 6).join('; ')}`);
}

const shownNotices = (page) => page.$$eval('.notice[data-state="shown"]', (n) => n.map((e) => e.getAttribute('data-notice')));
const waitShown = (page, key) => page.waitForSelector(`.notice[data-notice="${key}"][data-state="shown"]`);

function storedMessage(id, role, content) {
  return {
    id, role, content, contextJson: '[]', errorJson: null, modelSlot: null, providerName: null, model: null, sourcesJson: '[]',
    searchNote: null, activityJson: '[]', reasoning: null, branchId: null, action: null, actionOutput: null, displayContent: null,
    createdAt: new Date().toISOString(), attachments: [],
  };
}

/** 40 stored chats, the newest a long conversation, so the list and the history scroll. */
function seed([count, messages]) {
  const history = window.__RUVA_FAKE_HISTORY__(count);
  history.sessions[0].messages = messages.map(([id, role, content]) => ({
    id, role, content, contextJson: '[]', errorJson: null, modelSlot: null, providerName: null, model: null, sourcesJson: '[]',
    searchNote: null, activityJson: '[]', reasoning: null, branchId: null, action: null, actionOutput: null, displayContent: null,
    createdAt: new Date().toISOString(), attachments: [],
  }));
}

const conversation = Array.from({ length: 12 }, (_, i) => [
  [`q${i}`, 'user', `Question ${i}: how does part ${i} work?`],
  [`a${i}`, 'assistant', `Part ${i} works like this. `.repeat(12)],
]).flat();

async function withWindow({ settings = {}, viewport = { width: 420, height: 640 }, stored, answers = {} }, fn) {
  const { TEST_SECRETS, startProviderServer } = env.support;
  const provider = await startProviderServer();
  const base = chatSettings(provider.baseUrl);
  const { context, page, violations, errors } = await openPage('chat-1', 'index.html', {
    viewport,
    stored: stored === undefined ? { ...base, ...settings } : stored,
    answers: { get_provider_api_key: TEST_SECRETS.providerKey, get_api_key: null, ...answers },
    contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] },
    init: [[seed, [40, conversation]]],
  });
  try {
    await fn(page, provider);
    assert(violations.length === 0, `CSP violations: ${violations.join(', ')}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
    await provider.close();
  }
}

test('notices and the resize strips cover no text, control or scroll bar in any view; a notice about the chat stays with it', async () => {
  const { gate, chatEvents, sse, streamReply } = env.support;
  // The tip of a first start is shown, and every write of the chat fails.
  await withWindow({ settings: { readyNoticeShown: false } }, async (page, provider) => {
    await page.waitForSelector('[data-view="chat"] .composer');
    await page.evaluate(() => window.__RUVA_FAKE__.fail('persist_session_turn', 'disk full'));
    await waitShown(page, 'onboarding-ready');
    await nothingCovered(page, 'empty chat with the tip');

    // A long stored chat, then a question: its answer cannot be saved.
    await page.click('button[aria-label="History"]');
    await page.click('.history-row[data-session-id="session-00001"]');
    await page.waitForSelector('.message[data-message-id="a11"]');
    provider.next('POST', '/chat/completions', streamReply([sse(chatEvents({ content: ['Saved? No.'] }), { done: true })]));
    await page.fill('textarea.composer-input', 'And part twelve?');
    await page.press('textarea.composer-input', 'Enter');
    await waitShown(page, 'history-save');
    await nothingCovered(page, 'the chat could not be saved');

    // A question just sent, its answer held back, and a short notice about it.
    const hold = gate();
    provider.next('POST', '/chat/completions', streamReply([hold, sse(chatEvents({ content: ['Later.'] }), { done: true })]));
    await page.fill('textarea.composer-input', 'And part thirteen?');
    await page.press('textarea.composer-input', 'Enter');
    await page.waitForSelector('.live-activity');
    await page.locator('.message.user').last().locator('button[aria-label="Copy message"]').click();
    await waitShown(page, 'user-msg-copied');
    const question = await page.evaluate(() => {
      const bubbles = document.querySelectorAll('.message.user .user-bubble');
      const r = bubbles[bubbles.length - 1].getBoundingClientRect();
      const list = document.querySelector('.message-list').getBoundingClientRect();
      return { text: bubbles[bubbles.length - 1].textContent, inView: r.top >= list.top && r.bottom <= list.bottom };
    });
    assert(question.text === 'And part thirteen?' && question.inView, `the question just sent: ${JSON.stringify(question)}`);
    await nothingCovered(page, 'a question just sent');
    hold.release();
    await page.waitForSelector('button.send-button:not([data-stop])');

    // Settings: the notices about the chat stay behind, their time standing; one that follows the user is below the panel.
    const chatNotices = await shownNotices(page);
    assert(chatNotices.includes('history-save'), `chat notices ${chatNotices}`);
    await page.evaluate(() => window.__RUVA_FAKE__.fail('open_external_url', 'no program'));
    await page.click('button[aria-label="Settings"]');
    await page.waitForSelector('[data-panel="settings"] [data-section-content="General"]');
    assert((await shownNotices(page)).length === 0, `in settings: ${await shownNotices(page)}`);
    await page.click('[data-panel="settings"] [data-action="support"]');
    await waitShown(page, 'support-open-failed');
    assert(same(await shownNotices(page), ['support-open-failed']), `in settings: ${await shownNotices(page)}`);
    await nothingCovered(page, 'settings with a notice');
    await page.waitForTimeout(10_500);
    await page.click('.settings-back');
    await page.waitForSelector('[data-panel="settings"]', { state: 'detached' });
    // 10 s in settings took none of their time.
    await waitShown(page, 'history-save');
    await nothingCovered(page, 'back in the chat');

    // History: the open chat deleted there, and a chat that cannot be opened.
    await page.click('button[aria-label="History"]');
    await page.waitForSelector('.history-row');
    await page.click('.history-row[data-session-id="session-00001"]', { button: 'right' });
    await page.click('.history-menu [role="menuitem"]:has-text("Delete")');
    await page.click('.history-menu [role="menuitem"]:has-text("Really delete?")');
    await page.waitForSelector('.history-row[data-session-id="session-00001"]', { state: 'detached' });
    await page.evaluate(() => void (window.__RUVA_HISTORY__.claimStatus = 'missing'));
    await page.click('.history-row[data-session-id="session-00003"]');
    await waitShown(page, 'history-open-failed');
    assert(!(await shownNotices(page)).includes('chat-session-deleted'), 'the deleted-chat notice over the history');
    await nothingCovered(page, 'history with a notice');
    await page.click('[data-panel="history"] button[aria-label="Back"]');
    await waitShown(page, 'chat-session-deleted');
    await nothingCovered(page, 'the deleted chat left for a new one');
    await page.click('button[aria-label="Settings"]');
    await page.waitForSelector('[data-panel="settings"] [data-section-content="General"]');
    assert(!(await shownNotices(page)).includes('chat-session-deleted'), 'the deleted-chat notice followed into settings');
    await nothingCovered(page, 'settings after the deletion');
  });
});

test('notices: onboarding with the settings-load notice below it: nothing covered, its scroll bar free', async () => {
  await withWindow({ stored: 'not an object', viewport: { width: 420, height: 520 } }, async (page) => {
    await page.waitForSelector('[role="dialog"].onboarding');
    await waitShown(page, 'settings-load-failed');
    await nothingCovered(page, 'onboarding with a notice');
  });
});

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
