// Page benchmark in Chromium: the chat window's first paint over 20 cold loads, a 1 MB answer
// streamed in 2 KB pieces from the loopback provider into the chat window (long tasks and the
// longest frame from the first piece to the final render, and the final render after the last
// piece), and the history panel over 5,000 stored chats (frame work while scrolling it from top to
// bottom and while typing a search with 2,000 hits, and the most row elements in the page at once).
// Uses the built pages (web/dist; built first when missing). One "metric: value unit" line per
// figure and the 1-minute load average.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { env, openPage, startEnvironment, stopEnvironment, web } from '../browser/harness.mjs';

const LOADS = 20;
const ANSWER_BYTES = 1024 * 1024;
const PIECE_BYTES = 2048;

if (!existsSync(join(web, 'dist', 'index.html'))) {
  const built = spawnSync('npx', ['vite', 'build', '--logLevel', 'error'], { cwd: web, stdio: 'inherit' });
  if (built.status !== 0) process.exit(1);
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};

function settings(baseUrl) {
  return {
    version: 7,
    revision: 0,
    onboardingCompleted: true,
    readyNoticeShown: true,
    providers: [{ id: 'p1', preset: 'custom', name: 'Loopback', baseUrl, enabled: true, keyPresent: false, cachedModels: ['test-model'] }],
    modelSlots: {
      quick: { id: 'quick', provider: 'p1', model: 'test-model', reasoningEffort: 'low' },
      deep: { id: 'deep', provider: 'p1', model: '', reasoningEffort: 'low' },
    },
    webSearch: { source: 'off', enabled: false },
    history: { saveSessions: false },
  };
}

/** About 1 MB of answer Markdown of the usual parts: headings, paragraphs, lists, code and tables. */
function longAnswer() {
  const parts = [];
  let length = 0;
  for (let i = 0; length < ANSWER_BYTES; i += 1) {
    const part = [
      `## Section ${i}`,
      `Some **bold** text with \`inline code\`, a [link](https://example.org/${i}) and *emphasis*. `.repeat(4),
      `- first point ${i}\n- second point with more words\n- third point`,
      '```ts\n' + `function step${i}(value: number): string {\n  // explain\n  return "value: " + (value * 2);\n}\n`.repeat(3) + '```',
      `| Name | Value |\n|------|------:|\n| a${i} | 1 |\n| b | 2 |`,
    ][i % 5];
    parts.push(part);
    length += part.length + 2;
  }
  return parts.join('\n\n').slice(0, ANSWER_BYTES);
}

/**
 * The chat window's first contentful paint, from the start of the navigation. Nothing of the
 * harness runs in the page until the paint is known: a selector wait would inject Playwright's
 * script into the page while it starts, and the engine probe is left out.
 */
async function firstPaints() {
  const paints = [];
  for (let i = 0; i < LOADS; i += 1) {
    const { context, page } = await openPage('chat-1', 'index.html', { stored: settings('http://127.0.0.1:9/v1'), probe: false });
    const paint = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const find = () => performance.getEntriesByName('first-contentful-paint')[0]?.startTime;
          if (find() !== undefined) return resolve(find());
          new PerformanceObserver(() => find() !== undefined && resolve(find())).observe({ type: 'paint', buffered: true });
        }),
    );
    await page.waitForSelector('[data-view="chat"] .composer');
    paints.push(paint);
    await context.close();
  }
  return paints;
}

async function longStream() {
  const { chatEvents, sse, streamReply, startProviderServer } = env.support;
  const provider = await startProviderServer({ key: null });
  const answer = longAnswer();
  const pieces = [];
  for (let at = 0; at < answer.length; at += PIECE_BYTES) pieces.push(sse(chatEvents({ content: [answer.slice(at, at + PIECE_BYTES)] }), { done: false }));
  pieces.push(sse([], { done: true }));
  provider.next('POST', '/chat/completions', streamReply(pieces));
  const { context, page } = await openPage('chat-1', 'index.html', { stored: settings(provider.baseUrl), viewport: { width: 420, height: 640 } });
  try {
    await page.waitForSelector('[data-view="chat"] .composer');
    // The page notes the first piece, the end of the body and the final render, and watches long
    // tasks and frame gaps in between.
    await page.evaluate(() => {
      const m = (window.__bench = { longTasks: [], frames: [], first: null, bodyEnd: null, final: null });
      new PerformanceObserver((list) => m.longTasks.push(...list.getEntries().map((e) => [e.startTime, e.duration]))).observe({ type: 'longtask' });
      const binding = window.__ruvaNodeHttp;
      window.__ruvaNodeHttp = async (op, arg) => {
        const result = await binding(op, arg);
        if (op === 'readBody') {
          if (result !== null && m.first === null) m.first = performance.now();
          if (result === null && m.first !== null) m.bodyEnd = performance.now();
        }
        return result;
      };
      let last = performance.now();
      const frame = (now) => {
        m.frames.push([now, now - last]);
        last = now;
        if (m.final === null) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      new MutationObserver(() => {
        if (m.final === null && m.bodyEnd !== null && document.querySelector('.message.assistant:not([data-live]) .answer-content')) m.final = performance.now();
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await page.fill('textarea.composer-input', 'Write a long answer.');
    await page.press('textarea.composer-input', 'Enter');
    await page.waitForFunction(() => window.__bench.final !== null, null, { timeout: 50_000 }).catch(async (error) => {
      const seen = await page.evaluate(() => ({
        first: window.__bench.first,
        bodyEnd: window.__bench.bodyEnd,
        now: performance.now(),
        shown: document.querySelector('.message.assistant')?.textContent.length ?? 0,
        live: document.querySelector('.message.assistant')?.getAttribute('data-live'),
      }));
      throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
    });
    return await page.evaluate(() => {
      const m = window.__bench;
      const inside = (t) => t >= m.first && t <= m.final;
      return {
        longTasks: m.longTasks.filter(([start, duration]) => inside(start) && duration > 50).length,
        maxFrame: Math.max(0, ...m.frames.filter(([t]) => inside(t)).map(([, gap]) => gap)),
        finalRender: m.final - m.bodyEnd,
      };
    });
  } finally {
    await context.close();
    await provider.close();
  }
}

const HISTORY_SESSIONS = 5000;
const HISTORY_SCROLL_STEP_PX = 600;

/**
 * The history panel with every one of 5,000 sessions loaded. A frame's work is measured from the
 * input (a scroll position, a keystroke, an arriving page of results) to the laid-out result:
 * script, style and layout, after the page's own scheduled renders (a message-channel task queued
 * behind them). Headless Chromium draws at a fixed 60 Hz, so the gap between frames says nothing.
 */
async function historyPanel() {
  const { context, page } = await openPage('chat-1', 'index.html', {
    stored: settings('http://127.0.0.1:9/v1'),
    init: [[([count, step]) => window.__RUVA_FAKE_HISTORY__(count, step), [HISTORY_SESSIONS, 10]]],
  });
  try {
    await page.waitForSelector('[data-view="chat"] .composer');
    await page.click('button[aria-label="History"]');
    await page.waitForSelector('.history-row');
    return await page.evaluate(async (step) => {
      const scroller = document.querySelector('.history-list');
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const afterScheduled = () =>
        new Promise((r) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = r;
          channel.port2.postMessage(0);
        });
      const lastOffset = () => window.__RUVA_FAKE__.calls.filter((c) => c.command === 'list_sessions').at(-1).args.offset;
      const settled = async () => {
        for (let i = 0; i < 3; i += 1) await frame();
      };
      // Load every page: keep the end of the list in view until the last page came.
      while (document.querySelectorAll('.history-row').length === 0 || lastOffset() < 4950) {
        scroller.scrollTop = scroller.scrollHeight;
        await frame();
      }
      await settled();
      const loadedHeight = scroller.scrollHeight;

      const scroll = [];
      let domRows = 0;
      scroller.scrollTop = 0;
      await settled();
      for (let y = step; y <= scroller.scrollHeight - scroller.clientHeight + step; y += step) {
        const start = performance.now();
        scroller.scrollTop = y;
        scroller.dispatchEvent(new Event('scroll'));
        await afterScheduled();
        void scroller.offsetHeight;
        scroll.push(performance.now() - start);
        domRows = Math.max(domRows, scroller.querySelectorAll('.history-row, .history-group').length);
        await frame();
      }

      // The search: each keystroke, then the cleared list and the first page of hits as they arrive.
      const filter = [];
      const channel = window.__RUVA_FW__;
      const receive = channel.receive;
      channel.receive = (text) => {
        const start = performance.now();
        receive(text);
        void afterScheduled().then(() => {
          void scroller.offsetHeight;
          filter.push(performance.now() - start);
        });
      };
      const search = document.querySelector('input[aria-label="Search chats"]');
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      scroller.scrollTop = 0;
      await settled();
      for (const text of ['p', 'pl', 'pla', 'plan']) {
        const start = performance.now();
        setValue.call(search, text);
        search.dispatchEvent(new Event('input', { bubbles: true }));
        await afterScheduled();
        void scroller.offsetHeight;
        filter.push(performance.now() - start);
        await frame();
      }
      const hits = () => window.__RUVA_FAKE__.calls.filter((c) => c.command === 'list_sessions' && c.args.query === 'plan').length;
      while (hits() === 0 || document.querySelectorAll('.history-row').length === 0) await frame();
      await settled();
      channel.receive = receive;
      const shownHits = [...document.querySelectorAll('.history-row')].every((r) => r.textContent.includes('plan'));
      return { scroll, filter, domRows, loadedHeight, shownHits };
    }, HISTORY_SCROLL_STEP_PX);
  } finally {
    await context.close();
  }
}

let status = 0;
try {
  await startEnvironment({ ingestion: false });
  const paints = await firstPaints();
  console.log(`chat_first_paint_median: ${quantile(paints, 0.5).toFixed(1)} ms`);
  console.log(`chat_first_paint_p95: ${quantile(paints, 0.95).toFixed(1)} ms`);
  const stream = await longStream();
  console.log(`stream_1mb_long_tasks: ${stream.longTasks} tasks`);
  console.log(`stream_1mb_max_frame: ${stream.maxFrame.toFixed(1)} ms`);
  console.log(`stream_1mb_final_render: ${stream.finalRender.toFixed(1)} ms`);
  const history = await historyPanel();
  if (!history.shownHits) throw new Error('the search did not show its hits');
  console.log(`history_scroll_frame_p95: ${quantile(history.scroll, 0.95).toFixed(2)} ms`);
  console.log(`history_filter_frame_p95: ${quantile(history.filter, 0.95).toFixed(2)} ms`);
  console.log(`history_dom_rows: ${history.domRows} rows`);
} catch (error) {
  console.error(error instanceof Error ? error.stack : error);
  status = 1;
} finally {
  await stopEnvironment();
}
console.log(`load_avg_1m: ${loadavg()[0].toFixed(2)} load`);
process.exit(status);
