// Page benchmark in Chromium: the chat window's first paint over 20 cold loads, and a 1 MB answer
// streamed in 2 KB pieces from the loopback provider into the chat window (long tasks and the
// longest frame from the first piece to the final render, and the final render after the last
// piece). Uses the built pages (web/dist; built first when missing). One "metric: value unit"
// line per figure and the 1-minute load average.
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

async function firstPaints() {
  const paints = [];
  for (let i = 0; i < LOADS; i += 1) {
    const { context, page } = await openPage('chat-1', 'index.html', { stored: settings('http://127.0.0.1:9/v1') });
    await page.waitForSelector('[data-view="chat"] .composer');
    const paint = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const find = () => performance.getEntriesByName('first-contentful-paint')[0]?.startTime;
          if (find() !== undefined) return resolve(find());
          new PerformanceObserver(() => find() !== undefined && resolve(find())).observe({ type: 'paint', buffered: true });
        }),
    );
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
} catch (error) {
  console.error(error instanceof Error ? error.stack : error);
  status = 1;
} finally {
  await stopEnvironment();
}
console.log(`load_avg_1m: ${loadavg()[0].toFixed(2)} load`);
process.exit(status);
