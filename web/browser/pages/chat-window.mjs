// The chat window's conversation: start step, attachments, composer, answers, keyboard and
// screenshots, against the fake host and a loopback provider.
import { assert, chatSettings, env, openPage, calls, screenshot, test } from '../harness.mjs';

const UUID = '123e4567-e89b-12d3-a456-426614174000';
const MIB = 1024 * 1024;

/** Opens a chat window on a fresh loopback provider; `fn` gets the page, the provider and the page's findings. */
async function withChat(options, fn) {
  const { TEST_SECRETS, startProviderServer } = env.support;
  const provider = await startProviderServer();
  const { settings = {}, answers = {}, ...rest } = options;
  const opened = await openPage(options.label ?? 'chat-1', options.path ?? 'index.html', {
    stored: chatSettings(provider.baseUrl, settings),
    answers: { get_provider_api_key: TEST_SECRETS.providerKey, get_api_key: null, ...answers },
    ...rest,
  });
  const { context, page, violations, errors } = opened;
  try {
    await page.waitForSelector('[data-view="chat"] .composer');
    try {
      await fn(page, provider, opened);
    } catch (error) {
      // What the window showed, to tell a wrong answer from a missing one.
      const shown = await page.$$eval('.message, [data-notice]', (n) => n.map((e) => e.textContent).join(' | ')).catch(() => '');
      throw new Error(`${error instanceof Error ? error.message : error}\n    shown: ${shown.slice(0, 600)}\n    requests: ${provider.requests.map((r) => r.path).join(', ')}`);
    }
    assert(violations.length === 0, `CSP violations: ${violations.join(', ')}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
    await provider.close();
  }
}

const count = (page, command) => page.evaluate((c) => window.__RUVA_FAKE__.calls.filter((x) => x.command === c).length, command);
const noticeKeys = (page) => page.$$eval('[data-notice]', (n) => n.map((e) => e.getAttribute('data-notice')));
const composerKinds = (page) => page.$$eval('.composer .context-card', (c) => c.map((e) => e.getAttribute('data-kind')));
const input = (page) => page.locator('textarea.composer-input');

/** The provider streams `pieces`; a piece that is a gate holds the stream there until released. */
function answerWith(provider, pieces) {
  const { chatEvents, sse, streamReply } = env.support;
  const body = pieces.map((p) => (typeof p === 'string' ? sse(chatEvents({ content: [p] }), { done: false }) : p));
  body.push(sse([], { done: true }));
  provider.next('POST', '/chat/completions', streamReply(body));
}

async function ask(page, text) {
  await input(page).fill(text);
  await input(page).press('Enter');
}

const ANSWER = [
  'Here is the script:\n\n',
  '```python\n# greet\ndef hello(name):\n    return f"Hi {name}"\n```\n\n',
  '| Tool | Use |\n|---|---|\n| [docs](https://example.org/docs) | reading |\n| [mail](mailto:team@example.org) | writing |\n\n',
  'Done.',
];

// ---- start step ------------------------------------------------------------------------------

test('a capture window whose outcome never arrives shows itself empty after 10 s', async () => {
  await withChat({ path: 'index.html?capture=1', clock: 'paused', answers: { take_pending_startup: { kind: 'capture', sequence: 4 } } }, async (page) => {
    await page.clock.runFor(9_000);
    assert((await count(page, 'show_chat_window')) === 0, 'shown before the 10 s');
    await page.clock.runFor(1_500);
    await page.waitForFunction(() => window.__RUVA_FAKE__.calls.some((c) => c.command === 'show_chat_window'));
    assert((await composerKinds(page)).length === 0, 'nothing attached');
  });
});

test('a captured bare UUID is not attached, but the window is shown', async () => {
  const answers = { take_pending_startup: { kind: 'capture', sequence: 2 }, take_capture_outcome: { kind: 'text', text: ` ${UUID}\n` } };
  await withChat({ path: 'index.html?capture=1', answers }, async (page) => {
    await page.waitForFunction(() => window.__RUVA_FAKE__.calls.some((c) => c.command === 'show_chat_window'));
    assert((await composerKinds(page)).length === 0, `attached: ${await composerKinds(page)}`);
  });
});

// ---- attachments -----------------------------------------------------------------------------

test('120 files dropped from the system with the limit at 10 are 10 reads', async () => {
  await withChat({ settings: { advanced: { maxFilesPerMessage: 10 } } }, async (page) => {
    await page.evaluate(() =>
      window.__RUVA_FAKE__.answer('read_ticketed', ({ args }) => {
        const name = args.path.split('\\').pop();
        const body = new TextEncoder().encode(`Inhalt ${name}`);
        const header = new TextEncoder().encode(JSON.stringify({ mime: 'text/plain', size: body.length, name }));
        const out = new Uint8Array(4 + header.length + body.length);
        new DataView(out.buffer).setUint32(0, header.length, true);
        out.set(header, 4);
        out.set(body, 4 + header.length);
        return out;
      }),
    );
    const paths = Array.from({ length: 120 }, (_, i) => `C:\\Daten\\datei-${i + 1}.txt`);
    await page.evaluate((p) => window.__RUVA_FAKE__.emitTo('chat-1', 'native-drop', { type: 'drop', paths: p, ticket: 'ticket-1' }), paths);
    await page.waitForFunction(() => document.querySelectorAll('.composer .context-card[data-kind="file"]').length === 10);
    const read = (await calls(page, 'read_ticketed')).map((a) => a.path);
    assert(JSON.stringify(read) === JSON.stringify(paths.slice(0, 10)), `read ${read.length}: ${read.slice(0, 3)}`);
  });
});

test('100 MiB of images attach what fits into 96 MiB and post only the budget notice', async () => {
  await withChat({}, async (page) => {
    await page.evaluate((mib) => {
      const base64 = 'A'.repeat(Math.round((10 * mib) / 0.75));
      let n = 0;
      window.__RUVA_FAKE__.answer('decode_image_ticketed', ({ args }) => ({
        status: 'ok',
        name: args.path.split('\\').pop(),
        mime: 'image/png',
        base64,
        size: 10 * mib,
        contentSha256: `hash-${(n += 1)}`,
      }));
    }, MIB);
    const paths = Array.from({ length: 10 }, (_, i) => `C:\\Bilder\\scan-${i + 1}.tif`);
    await page.evaluate((p) => window.__RUVA_FAKE__.emitTo('chat-1', 'native-drop', { type: 'drop', paths: p, ticket: 't' }), paths);
    await page.waitForSelector('[data-notice="image-budget"]');
    assert((await composerKinds(page)).filter((k) => k === 'image').length === 9, `kinds ${await composerKinds(page)}`);
    const keys = await noticeKeys(page);
    assert(!keys.includes('large-context'), `notices ${keys}`);
  });
});

test('pasting 2,001 characters with the threshold 2,000 attaches them; 2,000 are pasted into the input', async () => {
  await withChat({ contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] } }, async (page) => {
    for (const [length, attached] of [
      [2000, false],
      [2001, true],
    ]) {
      await input(page).fill('');
      await page.evaluate((n) => navigator.clipboard.writeText('x'.repeat(n)), length);
      await input(page).focus();
      await page.keyboard.press('Control+V');
      await page.waitForFunction(() => document.querySelector('textarea.composer-input').value !== '' || document.querySelector('.composer .context-card'));
      const value = await input(page).inputValue();
      const kinds = await composerKinds(page);
      if (attached) assert(value === '' && kinds.includes('text'), `${length}: input ${value.length}, cards ${kinds}`);
      else assert(value.length === 2000 && kinds.length === 0, `${length}: input ${value.length}, cards ${kinds}`);
    }
    assert((await page.textContent('.composer .context-card[data-kind="text"]')).includes('Clipboard'), 'the source is named');
  });
});

// ---- answers ---------------------------------------------------------------------------------

test('Enter while an answer streams shows the busy hint and keeps the text; Stop ends it', async () => {
  await withChat({}, async (page, provider) => {
    const { gate } = env.support;
    const hold = gate();
    answerWith(provider, ['Erste Zeile ', hold, 'und mehr.']);
    await ask(page, 'Frage eins');
    await page.waitForSelector('.message.assistant[data-live="true"]');
    await input(page).fill('Noch eine Frage');
    await input(page).press('Enter');
    await page.waitForSelector('.composer-hint');
    assert((await input(page).inputValue()) === 'Noch eine Frage', 'the text was kept');
    assert((await page.$$('.message.user')).length === 1, 'no second question was sent');
    await screenshot(page, 'chat-streaming.png');
    await page.click('button.send-button[data-stop]');
    hold.release();
    await page.waitForSelector('button.send-button:not([data-stop])');
  });
});

test('a streamed answer with code and a table; copy, Insert and link clicks without navigation', async () => {
  await withChat({ contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] } }, async (page, provider) => {
    answerWith(provider, ANSWER);
    await ask(page, 'Schreib ein Skript');
    await page.waitForSelector('.message.assistant:not([data-live]) .code-block-row');
    assert((await page.$$('.message.assistant table')).length === 1, 'the table is rendered');
    assert((await page.$$('.code-block-row .hl-comment')).length > 0, 'the "#" comment is coloured in Python');
    const url = page.url();

    await page.click('[data-code-action="copy"]');
    await page.waitForFunction(async () => (await navigator.clipboard.readText()).startsWith('# greet'));

    await page.evaluate(() => window.__RUVA_FAKE__.answer('apply_text', 'inserted'));
    await page.click('[data-code-action="apply"]');
    await page.waitForFunction(() => window.__RUVA_FAKE__.calls.some((c) => c.command === 'apply_text'));
    const [applied] = await calls(page, 'apply_text');
    assert(applied.text === '# greet\ndef hello(name):\n    return f"Hi {name}"', `apply_text ${JSON.stringify(applied)}`);

    await page.click('.message.assistant a[href="https://example.org/docs"]');
    await page.click('.message.assistant a[href^="mailto:"]', { modifiers: [] });
    await page.click('.message.assistant a[href="https://example.org/docs"]', { button: 'middle' });
    await page.focus('.message.assistant a[href="https://example.org/docs"]');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__RUVA_FAKE__.calls.filter((c) => c.command === 'open_external_url').length >= 2);
    const opened = (await calls(page, 'open_external_url')).map((a) => a.url);
    assert(opened.every((u) => u === 'https://example.org/docs'), `opened ${opened}`);
    assert(page.url() === url && page.context().pages().length === 1, 'the webview did not navigate');
    await screenshot(page, 'chat-answer-en.png');
  });
});

test('a remote image in an answer makes no request', async () => {
  await withChat({}, async (page, provider) => {
    const remote = [];
    page.on('request', (r) => r.url().includes('example.org') && remote.push(r.url()));
    answerWith(provider, ['Ein Bild:\n\n![remote](https://images.example.org/pixel.png)\n\nEnde.']);
    await ask(page, 'Zeig ein Bild');
    await page.waitForFunction(() => document.querySelector('.message.assistant:not([data-live])')?.textContent.includes('Ende.'));
    assert(remote.length === 0, `remote requests: ${remote}`);
  });
});

test('a German answer with code and a table, and branches shown as "2 / 3"', async () => {
  await withChat({ settings: { language: 'de' }, language: 'de' }, async (page, provider) => {
    answerWith(provider, ANSWER);
    await ask(page, 'Schreib ein Skript');
    await page.waitForSelector('.message.assistant:not([data-live]) .code-block-row');
    await screenshot(page, 'chat-answer-de.png');
    for (const text of ['Zweite Fassung.', 'Dritte Fassung.']) {
      answerWith(provider, [text]);
      await page.click('.message.assistant button[aria-label="Neu erzeugen"]');
      await page.waitForFunction((t) => document.querySelector('.message.assistant:not([data-live])')?.textContent.includes(t), text);
    }
    await page.click('.message.assistant .variant-arrows button:first-of-type');
    await page.waitForFunction(() => document.querySelector('.message.assistant .variant-position')?.textContent === '2 / 3');
    await screenshot(page, 'chat-branches.png');
  });
});

// The code that sends a question and reads files is loaded when it is first needed, so a
// window opens without it; sending and reading still work on the first try.
test('a window opens without the request and reading code, which comes with the first question and file', async () => {
  await withChat({}, async (page, provider) => {
    const loaded = (name) => page.evaluate((n) => performance.getEntriesByType('resource').some((r) => new RegExp(`/${n}-[^/]+\\.js$`).test(r.name)), name);
    for (const chunk of ['chatStream', 'titles', 'ingest']) assert(!(await loaded(chunk)), `${chunk} was loaded to open the window`);
    answerWith(provider, ['Erste Antwort.']);
    await ask(page, 'Erste Frage?');
    await page.waitForFunction(() => document.querySelector('.message.assistant:not([data-live])')?.textContent.includes('Erste Antwort.'));
    assert(await loaded('chatStream'), 'the request code came with the question');
    await page.evaluate(() =>
      window.__RUVA_FAKE__.answer('read_ticketed', () => {
        const body = new TextEncoder().encode('Inhalt');
        const header = new TextEncoder().encode(JSON.stringify({ mime: 'text/plain', size: body.length, name: 'notiz.txt' }));
        const out = new Uint8Array(4 + header.length + body.length);
        new DataView(out.buffer).setUint32(0, header.length, true);
        out.set(header, 4);
        out.set(body, 4 + header.length);
        return out;
      }),
    );
    await page.evaluate(() => window.__RUVA_FAKE__.emitTo('chat-1', 'native-drop', { type: 'drop', paths: ['C:\\Daten\\notiz.txt'], ticket: 't' }));
    await page.waitForSelector('.composer .context-card[data-kind="file"]');
    assert(await loaded('ingest'), 'the reading code came with the file');
  });
});

test('closing the window and showing it again keeps the conversation', async () => {
  await withChat({}, async (page, provider) => {
    answerWith(provider, ['Bleibt da.']);
    await ask(page, 'Bleibst du?');
    await page.waitForSelector('.message.assistant:not([data-live])');
    await page.click('button[aria-label="Close"]');
    await page.waitForFunction(() => window.__RUVA_FAKE__.calls.some((c) => c.command === 'hide_chat_window'));
    await page.evaluate(() => window.__RUVA_FAKE__.setFocus('chat-1', true));
    const texts = await page.$$eval('.message', (m) => m.map((e) => e.textContent));
    assert(texts.some((t) => t.includes('Bleibst du?')) && texts.some((t) => t.includes('Bleibt da.')), `messages ${texts}`);
  });
});

test('the scroll-to-end button shows exactly while content lies below, once the answer has laid itself out', async () => {
  const paragraph = (i) => `Paragraph ${i}: ${'lorem ipsum dolor sit amet '.repeat(12)}`;
  for (const count of [3, 14, 80]) {
    await withChat({}, async (page, provider) => {
      answerWith(provider, [Array.from({ length: count }, (_, i) => paragraph(i)).join('\n\n')]);
      await ask(page, 'Tell me a story');
      await page.waitForSelector('.message.assistant:not([data-live]) .action-row');
      const settled = async (what) => {
        // Until frames show nothing moving, growing or changing any more.
        const state = await page.evaluate(async () => {
          const list = document.querySelector('.message-list');
          const shown = () => ({ below: list.scrollTop + list.clientHeight < list.scrollHeight - 1, button: Boolean(document.querySelector('.scroll-to-end')) });
          let last = '';
          for (let still = 0; still < 6; ) {
            await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
            const now = JSON.stringify([list.scrollTop, list.scrollHeight, shown()]);
            still = now === last ? still + 1 : 0;
            last = now;
          }
          return shown();
        });
        assert(state.below === state.button, `${count} paragraphs, ${what}: content below ${state.below}, button shown ${state.button}`);
        return state;
      };
      const finished = await settled('finished');
      if (finished.button) {
        await page.click('.scroll-to-end');
        const end = await settled('after the button');
        assert(!end.below, `${count} paragraphs: the button did not reach the end`);
      }
    });
  }
});

test('the scroll-to-end button comes when a finished answer, laid out anew, reaches below', async () => {
  await withChat({}, async (page, provider) => {
    answerWith(provider, ['A short answer.']);
    await ask(page, 'A short question');
    await page.waitForSelector('.message.assistant:not([data-live]) .action-row');
    assert(!(await page.$('.scroll-to-end')), 'a short answer has no scroll-to-end button');
    // What a font or a part arriving late does to an answer, without any scroll: it grows.
    await page.addStyleTag({ content: '.answer-block { padding-bottom: 2000px; }' });
    await page.waitForSelector('.scroll-to-end', { timeout: 3000 });
  });
});

test('with scroll bars that take room, the conversation keeps its width when its bar comes', async () => {
  const paragraphs = (n) => Array.from({ length: n }, (_, i) => `Paragraph ${i}: ${'lorem ipsum dolor sit amet '.repeat(12)}`).join('\n\n');
  await withChat({ scrollBars: true }, async (page, provider) => {
    const layout = () =>
      page.evaluate(() => {
        const list = document.querySelector('.message-list');
        const first = list.querySelector('.message.assistant').getBoundingClientRect();
        return { width: list.clientWidth, scrolls: list.scrollHeight > list.clientHeight, answer: [first.width, first.height] };
      });
    answerWith(provider, [paragraphs(1)]);
    await ask(page, 'A short question');
    await page.waitForSelector('.message.assistant:not([data-live]) .action-row');
    const before = await layout();
    assert(!before.scrolls, 'the first answer already fills the list');
    answerWith(provider, [paragraphs(8)]);
    await ask(page, 'A long question');
    await page.waitForFunction(() => document.querySelectorAll('.message.assistant:not([data-live]) .action-row').length === 2);
    const after = await layout();
    const bar = await page.$eval('.message-list', (list) => {
      const style = getComputedStyle(list);
      return list.offsetWidth - list.clientWidth - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth);
    });
    assert(after.scrolls && bar > 0, `the list scrolls ${after.scrolls} with a bar of ${bar} px`);
    assert(after.width === before.width && after.answer.join() === before.answer.join(),
      `the bar's coming changed the list's width from ${before.width} to ${after.width} and the first answer from ${before.answer} to ${after.answer}`);
  });
});

// ---- keyboard --------------------------------------------------------------------------------

test('keyboard only: Tab through title bar and composer, Enter and Shift+Enter, Escape hides', async () => {
  await withChat({}, async (page, provider) => {
    const order = [];
    for (let i = 0; i < 8; i += 1) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName));
    }
    const expected = ['History', 'Settings', 'Minimize', 'Close', 'Ask a question…', 'Attach file', 'Model mode: Quick'];
    assert(JSON.stringify(order.slice(0, expected.length)) === JSON.stringify(expected), `tab order ${JSON.stringify(order)}`);

    await input(page).focus();
    await page.keyboard.type('Zeile eins');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('Zeile zwei');
    assert((await input(page).inputValue()) === 'Zeile eins\nZeile zwei', 'Shift+Enter breaks the line');
    answerWith(provider, ['Gelesen.']);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.message.assistant:not([data-live])');
    assert((await page.textContent('.message.user .user-bubble')) === 'Zeile eins\nZeile zwei', 'Enter sent both lines');
    assert((await input(page).inputValue()) === '', 'the input is cleared');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__RUVA_FAKE__.calls.some((c) => c.command === 'hide_chat_window'));
  });
});

// ---- screenshots -----------------------------------------------------------------------------

test('the empty chat window in English and German', async () => {
  for (const language of ['en', 'de']) {
    await withChat({ settings: { language }, language }, async (page) => {
      await page.waitForSelector('.empty-state h1');
      const heading = await page.textContent('.empty-state h1');
      assert(heading === (language === 'de' ? 'Wobei kann ich helfen?' : 'What can I help with?'), `heading ${heading}`);
      await screenshot(page, `chat-empty-${language}.png`);
    });
  }
});
