// A fresh user's chat window: the onboarding by keyboard only, the sign-in screen's states and
// the tour, under the production CSP against the fake host.
import { assert, calls, screenshot, test, withPage } from '../harness.mjs';

const FRESH = { take_pending_deep_links: [], auth_login_challenge: { challenge: 'challenge-1', state: 'state-1' } };

function withFreshWindow(options, fn) {
  return withPage('chat-1', 'index.html', { answers: FRESH, ...options }, '[role="dialog"].onboarding', fn);
}

const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    return e ? e.getAttribute('aria-label') || e.getAttribute('role') || e.textContent?.trim() || e.tagName : null;
  });

/** Presses Tab until the focus is on an element whose name `matches`; fails after `limit` presses. */
async function tabTo(page, matches, limit = 12) {
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press('Tab');
    const name = await focused(page);
    if (name && matches(name)) return name;
  }
  throw new Error(`Tab never reached the element; last: ${await focused(page)}`);
}

const storedSettings = (page) => page.evaluate(() => window.__RUVA_FAKE__.storeFile('settings.json').get('settings'));
const noticeCount = (page, key) => page.$$eval(`[data-notice="${key}"]`, (n) => n.length);

test('a fresh user goes through the onboarding and the tour by keyboard only', async () => {
  await withFreshWindow({}, async (page) => {
    await page.waitForFunction(() => document.activeElement?.textContent === 'How to use Ruva DI');
    await screenshot(page, 'onboarding-intro-en.png');

    await tabTo(page, (n) => n.startsWith('Capture: '));
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-shortcut-recording="true"]');
    await page.keyboard.down('Alt');
    await page.keyboard.press('Digit5');
    await page.keyboard.up('Alt');
    await page.waitForSelector('button[aria-label="Capture: Alt+5"]');
    assert(!(await page.$('[data-shortcut-recording]')), 'still recording');
    // The Alt press alone was refused with a notice; it goes when recording ends.
    await page.waitForFunction(() => !document.querySelector('[data-notice="shortcut-capture-error"]'), null, { timeout: 5000 });
    const capture = await calls(page, 'set_shortcut_capture');
    assert(capture.length === 2 && capture[0].sessionId === capture[1].sessionId && capture[0].active && !capture[1].active, JSON.stringify(capture));

    await tabTo(page, (n) => n === 'switch');
    await page.keyboard.press('Space');
    assert(!(await page.isChecked('[role="switch"]')), 'the switch is off');
    await tabTo(page, (n) => n === 'Continue to sign in');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.textContent === 'Get started with Ruva DI');
    assert(JSON.stringify(await calls(page, 'set_startup_enabled')) === '[{"enabled":false}]', 'the start choice is written');

    await tabTo(page, (n) => n === 'Sign in later', 20);
    await page.keyboard.press('Enter');

    const titles = [];
    for (const [title, shot] of [['Quick or Deep', 'tour-1-slot.png'], ['Your chats', 'tour-2-chats.png'], ['Quick actions', 'tour-3-chips.png']]) {
      await page.waitForFunction((t) => document.querySelector('.tour-title')?.textContent === t, title);
      await page.waitForFunction(() => document.activeElement?.classList.contains('tour-next'));
      await page.waitForTimeout(200);
      await screenshot(page, shot);
      titles.push(title);
      if (title !== 'Quick actions') await page.keyboard.press('Enter');
    }
    assert((await page.textContent('.tour-next')) === 'Done', 'the last step ends with Done');
    assert((await page.$$('.tour-dot')).length === 3, 'three dots');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.tour', { state: 'detached' });
    assert(await page.evaluate(() => document.activeElement === document.body || document.activeElement?.isConnected), 'the focus is on the page');
    assert(await page.evaluate(() => document.visibilityState === 'visible'), 'Escape ended the tour, not the window');
    assert((await calls(page, 'hide_chat_window')).length === 0, 'Escape in the tour does not hide the window');

    await page.waitForSelector('[data-notice="onboarding-ready"]');
    await page.waitForFunction(async () => window.__RUVA_FAKE__.storeFile('settings.json').get('settings')?.readyNoticeShown === true);
    const settings = await storedSettings(page);
    assert(settings.onboardingCompleted === true && settings.shortcuts.context.accelerator === 'Alt+5', JSON.stringify(settings.shortcuts.context));
    assert((await noticeCount(page, 'onboarding-ready')) === 1 && (await noticeCount(page, 'onboarding-try')) === 0, 'one ready notice');
    assert((await page.textContent('[data-notice="onboarding-ready"]')).includes('Tip: Select some text now and press Alt+5.'), 'the tip names the new shortcut');
  });
});

test('the introduction in German and the sign-in screen with its states', async () => {
  await withFreshWindow({ language: 'de' }, async (page) => {
    await page.waitForFunction(() => document.activeElement?.textContent === 'So benutzt du Ruva DI');
    await screenshot(page, 'onboarding-intro-de.png');
  });
  await withFreshWindow({}, async (page) => {
    await page.click('button:has-text("Continue to sign in")');
    await page.waitForSelector('.signin-view[data-stage="form"]');
    await page.waitForTimeout(400);
    await screenshot(page, 'onboarding-login-form.png');

    await page.evaluate(() => {
      const fake = window.__RUVA_FAKE__;
      fake.useHttpTransport(null);
      fake.httpHandler = (request) =>
        request.url.endsWith('/auth/login') ? { status: 200, headers: [['content-type', 'application/json']], chunks: ['{}'] } : { status: 404 };
    });
    await page.fill('input[type="email"]', 'ada@example.org');
    await page.click('button:has-text("Send link")');
    await page.waitForSelector('.signin-view[data-stage="sent"]');
    await page.waitForSelector('[data-notice="account-auth-started"]');
    await screenshot(page, 'onboarding-link-sent.png');
    await page.click('button:has-text("Link is not working?")');
    await page.waitForSelector('text=Code from the website');
    await screenshot(page, 'onboarding-code-entry.png');
  });
});
