// The headless pill: one text action from the captured selection to the insertion, its
// failures and cancel, against the fake host and a loopback provider under the production CSP.
import { assert, chatSettings, env, openPage, calls, screenshot, test } from '../harness.mjs';

const LABEL = 'chat-7';
const SELECTION = 'Ths sentense has two typos.';

/**
 * Opens the pill for the improve chip on a fresh loopback provider. `selection` is the captured
 * text (null: the capture never arrives); `hold` keeps the answer open at its first piece.
 */
async function withPill(options, fn) {
  const { TEST_SECRETS, gate, sse, chatEvents, streamReply, startProviderServer } = env.support;
  const provider = await startProviderServer();
  const hold = gate();
  if (options.hold) {
    provider.next('POST', '/chat/completions', streamReply([sse(chatEvents({ content: ['Fixed '] }), { done: false }), hold, sse(chatEvents({ content: ['text.'] }))]));
  }
  const { language = 'en', selection = SELECTION, answers = {}, ...rest } = options;
  const opened = await openPage(LABEL, 'index.html?headless=improve&startup_ms=1', {
    stored: chatSettings(provider.baseUrl, { language }),
    language,
    viewport: { width: 320, height: 52 },
    answers: {
      get_provider_api_key: TEST_SECRETS.providerKey,
      get_api_key: null,
      take_pending_deep_links: [],
      get_auth_session: null,
      take_pending_startup: { kind: 'capture', sequence: 3 },
      take_capture_outcome: selection === null ? null : { kind: 'text', text: selection },
      apply_text: 'inserted',
      ...answers,
    },
    ...rest,
  });
  const { context, page, violations, errors } = opened;
  try {
    await fn(page, provider, hold);
    assert(violations.length === 0, `CSP violations: ${violations.join(', ')}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } catch (error) {
    const shown = await page.$$eval('.chip-pill', (n) => n.map((e) => `${e.dataset.phase}: ${e.textContent} (${e.title})`).join(' | ')).catch(() => '');
    throw new Error(`${error instanceof Error ? error.message : error}\n    pill: ${shown}\n    calls: ${(await page.evaluate(() => window.__RUVA_FAKE__.calls.map((c) => c.command).join(', ')).catch(() => ''))}`);
  } finally {
    hold.release();
    await context.close();
    await provider.close();
  }
}

const feedback = async (page) => (await calls(page, 'headless_feedback')).map((a) => a.feedback);
const called = (page, command) => page.waitForFunction((c) => window.__RUVA_FAKE__.calls.some((x) => x.command === c), command);
const escape = (page) => page.evaluate((label) => window.__RUVA_FAKE__.emitTo(label, 'headless-escape'), LABEL);
const pill = (page) => page.$eval('.chip-pill', (e) => ({ phase: e.dataset.phase, text: e.textContent.trim(), detail: e.title }));
const gone = (page) => page.waitForFunction(() => !document.querySelector('.chip-pill'));

test('the pill inserts the answer, then hides and completes without a notification after the turn and title are stored', async () => {
  await withPill({ hold: true }, async (page, provider, hold) => {
    await page.waitForSelector('.chip-pill[data-phase="working"]');
    // The surface may still change size once after the first fit (the font arrives); the pill
    // then fits again, so the last fit is read once it has caught up.
    const fitted = () => {
      const surface = document.querySelector('.chip-pill-surface')?.getBoundingClientRect().width;
      const fits = window.__RUVA_FAKE__.calls.filter((c) => c.command === 'headless_pill_fit').map((c) => c.args.width);
      return fits.length > 0 && fits.at(-1) === surface + 16;
    };
    await page.waitForFunction(fitted, undefined, { timeout: 5000 }).catch(() => {});
    const surface = await page.$eval('.chip-pill-surface', (e) => e.getBoundingClientRect().width);
    const fits = (await calls(page, 'headless_pill_fit')).map((a) => a.width);
    assert(fits.at(-1) === surface + 16, `fit ${fits} for a surface of ${surface}`);
    assert((await pill(page)).text === 'Improve', `working text ${(await pill(page)).text}`);
    hold.release();
    await called(page, 'headless_complete');
    const order = await page.evaluate(() =>
      window.__RUVA_FAKE__.calls
        .filter((c) => ['headless_feedback', 'apply_text', 'persist_session_turn', 'set_session_model_title', 'headless_complete'].includes(c.command))
        .map((c) => (c.command === 'headless_feedback' ? c.args.feedback : c.command)),
    );
    const feedbacks = order.filter((c) => ['started', 'inserted', 'hide'].includes(c));
    assert(JSON.stringify(feedbacks) === JSON.stringify(['started', 'inserted', 'hide']), `feedback ${feedbacks}`);
    const last = order.length - 1;
    assert(order[last] === 'headless_complete' && order.indexOf('headless_complete') === last, `order ${order}`);
    assert(order.indexOf('apply_text') < order.indexOf('inserted'), `order ${order}`);
    assert(order.includes('persist_session_turn') && order.includes('set_session_model_title'), `stored turn and title: ${order}`);
    const [applied] = await calls(page, 'apply_text');
    assert(JSON.stringify(applied) === JSON.stringify({ text: 'Fixed text.', html: null }), `apply_text ${JSON.stringify(applied)}`);
    const [complete] = await calls(page, 'headless_complete');
    assert(JSON.stringify(complete) === '{}', `headless_complete ${JSON.stringify(complete)}`);
    assert(provider.requestsTo('/chat/completions')[0].text().includes(SELECTION), 'the selection went to the model');
    assert(!(await page.$('.chip-pill')), 'the pill is hidden');
  });
});

test('a turn that cannot be stored ends with the save-failed notification', async () => {
  const init = [[() => window.__RUVA_FAKE__.fail('persist_session_turn', 'database is locked'), null]];
  await withPill({ init }, async (page) => {
    await called(page, 'headless_complete');
    const [complete] = await calls(page, 'headless_complete');
    assert(JSON.stringify(complete) === JSON.stringify({ notificationTitle: 'Ruva DI', notificationText: 'The chat could not be saved.' }), JSON.stringify(complete));
  });
});

test('Escape while the answer streams shows "Cancelled" for 10 s and inserts nothing', async () => {
  await withPill({ hold: true, clock: 'paused' }, async (page, provider) => {
    await page.waitForFunction(() => document.querySelector('.chip-pill[data-phase="working"]'));
    await page.waitForFunction(() => window.__RUVA_FAKE__.calls.some((c) => c.command === 'headless_feedback'));
    for (let i = 0; i < 50 && provider.requests.length === 0; i += 1) await page.clock.runFor(100);
    assert(provider.requests.length === 1, 'the request is streaming');
    await escape(page);
    await page.waitForSelector('.chip-pill[data-phase="error"]');
    assert((await pill(page)).text === 'Cancelled', `text ${(await pill(page)).text}`);
    await page.clock.runFor(9_000);
    assert(await page.$('.chip-pill[data-phase="error"]'), 'still shown before 10 s');
    await page.clock.runFor(1_500);
    await gone(page);
    await called(page, 'headless_complete');
    assert((await calls(page, 'apply_text')).length === 0, 'nothing inserted');
    assert(JSON.stringify(await feedback(page)) === JSON.stringify(['started', 'cancelled', 'hide']), `feedback ${await feedback(page)}`);
  });
});

test('Escape on the error pill hides it at once', async () => {
  await withPill({ answers: { take_pending_startup: null } }, async (page) => {
    await page.waitForSelector('.chip-pill[data-phase="error"]');
    assert((await pill(page)).text === 'No selection', `text ${(await pill(page)).text}`);
    await escape(page);
    await gone(page);
    assert(JSON.stringify(await feedback(page)) === JSON.stringify(['started', 'failed', 'hide']), `feedback ${await feedback(page)}`);
  });
});

test('an insertion that falls back to the clipboard shows "Copied only" with its detail', async () => {
  await withPill({ answers: { apply_text: 'copied' } }, async (page) => {
    await page.waitForSelector('.chip-pill[data-phase="error"]');
    const shown = await pill(page);
    assert(shown.text === 'Copied only' && shown.detail === 'The result could not be inserted. It was copied. Paste it with Ctrl+V.', JSON.stringify(shown));
  });
});

test('a capture outcome that arrives after 10 s is ignored: the pill reports no selection', async () => {
  await withPill({ selection: null, clock: true }, async (page, provider) => {
    await page.waitForFunction(() => window.__RUVA_FAKE__.calls.some((c) => c.command === 'take_capture_outcome'));
    await page.clock.runFor(10_500);
    await page.evaluate((label) => {
      window.__RUVA_FAKE__.answer('take_capture_outcome', { kind: 'text', text: 'late selection' });
      window.__RUVA_FAKE__.emitTo(label, 'capture-outcome-ready', 3);
    }, LABEL);
    await page.waitForSelector('.chip-pill[data-phase="error"]');
    const shown = await pill(page);
    assert(shown.text === 'No selection' && shown.detail === 'No selected text found.', JSON.stringify(shown));
    assert(provider.requests.length === 0, 'nothing was sent');
  });
});

test('a selection of 161,000 characters is sent; one more is "Text too long"', async () => {
  await withPill({ selection: 'a'.repeat(161_000) }, async (page, provider) => {
    await called(page, 'apply_text');
    assert(provider.requestsTo('/chat/completions')[0].text().includes('a'.repeat(161_000)), 'the whole selection was sent');
  });
  await withPill({ selection: 'a'.repeat(161_001) }, async (page, provider) => {
    await page.waitForSelector('.chip-pill[data-phase="error"]');
    const shown = await pill(page);
    assert(shown.text === 'Text too long', JSON.stringify(shown));
    assert(provider.requests.length === 0, 'nothing was sent');
  });
});

test('an account change during the run cancels it', async () => {
  await withPill({ hold: true, answers: { get_auth_session: { email: 'a@example.org', sub: 'u1' } } }, async (page, provider, hold) => {
    await page.waitForSelector('.chip-pill[data-phase="working"]');
    for (let i = 0; i < 100 && provider.requests.length === 0; i += 1) await page.waitForTimeout(20);
    await page.evaluate(() => window.__RUVA_FAKE__.answer('get_auth_session', { email: 'b@example.org', sub: 'u2' }));
    hold.release();
    await page.waitForSelector('.chip-pill[data-phase="error"]');
    assert((await pill(page)).text === 'Account changed', `text ${(await pill(page)).text}`);
    assert((await calls(page, 'apply_text')).length === 0, 'nothing inserted');
  });
});

test('screenshots: the pill working and failed, in English and German', async () => {
  for (const language of ['en', 'de']) {
    await withPill({ hold: true, language }, async (page) => {
      await page.waitForSelector('.chip-pill[data-phase="working"]');
      await page.evaluate(() => document.fonts.ready);
      await screenshot(page, `pill-working-${language}.png`);
    });
    await withPill({ language, answers: { apply_text: 'copied' } }, async (page) => {
      await page.waitForSelector('.chip-pill[data-phase="error"]');
      await page.evaluate(() => document.fonts.ready);
      await screenshot(page, `pill-error-${language}.png`);
    });
  }
});
