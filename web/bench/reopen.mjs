// Page benchmark in Chromium: a long chat opened from History, from the click on its row to the
// frame that draws the end of its long answer, which the window shows first (the short follow-up
// below it keeps the view at the chat's end): as text at all ("text_shown"), and rendered
// ("drawn"). Two answers of about 2 MB: one paragraph without a
// line break, as stored shortened with its mark, and Markdown prose of many blocks. The median
// and the slowest of RUNS opens, each in a fresh window; one "metric: value unit" line per figure
// and the 1-minute load average. Uses the built pages (web/dist; built first when missing).
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { openPage, startEnvironment, stopEnvironment, web } from '../browser/harness.mjs';
import { seed, settings } from './support/longChat.mjs';

const RUNS = 5;
const END = 'End of the answer.';

if (!existsSync(join(web, 'dist', 'index.html'))) {
  const built = spawnSync('npx', ['vite', 'build', '--logLevel', 'error'], { cwd: web, stdio: 'inherit' });
  if (built.status !== 0) process.exit(1);
}

const LINE = 'The quick brown fox jumps over the lazy dog, again and again. ';
/** What the store keeps of a 2.4 MB answer without a line break: its first 2 MB and the mark. */
const paragraph = () => `${LINE.repeat(Math.ceil(2_000_000 / LINE.length)).slice(0, 2_000_000)}\n\n${END}`;

/** About 2 MB of the usual parts: headings, paragraphs, lists, code and tables. */
function prose() {
  const parts = [];
  for (let i = 0, length = 0; length < 2_000_000; i += 1) {
    const words = 'Some **bold** text with `code`, a [link](https://example.org/) and *emphasis*. '.repeat(12);
    const part = [`## Section ${i}`, words, `- first point ${i}\n- second point\n- third point`,
      '```ts\n' + `function step${i}(value: number): string {\n  return 'value: ' + value * 2;\n}\n` + '```',
      `| Name | Value |\n|------|------:|\n| a${i} | 1 |\n| b | 2 |`][i % 5];
    parts.push(part);
    length += part.length + 2;
  }
  return `${parts.join('\n\n')}\n\n${END}`;
}


/** Milliseconds from the click on the row to the frame after the one that laid out the answer's end in view. */
async function openOnce(answer) {
  const { context, page } = await openPage('chat-1', 'index.html', { stored: settings, init: [[seed, [answer]]], viewport: { width: 420, height: 640 } });
  try {
    await page.waitForSelector('[data-view="chat"] .composer');
    await page.click('button[aria-label="History"]');
    await page.waitForSelector('.history-row');
    await page.evaluate((end) => {
      window.__reopen = { clicked: null, shown: null, drawn: null };
      document.addEventListener('click', () => void (window.__reopen.clicked ??= performance.now()), { capture: true });
      const frame = () => {
        const m = window.__reopen;
        const list = document.querySelector('.message-list');
        const answer = document.querySelector('.message[data-message-id="a1"]');
        if (m.clicked !== null && list && answer) {
          const view = list.getBoundingClientRect();
          const inView = (e) => {
            const r = e.getBoundingClientRect();
            return r.height > 0 && r.bottom > view.top && r.top < view.bottom;
          };
          const blocks = [...answer.querySelectorAll('.answer-block')].slice(-3);
          if (m.shown === null && blocks.some((b) => b.textContent.trimEnd().endsWith(end) && inView(b))) {
            requestAnimationFrame(() => void (m.shown ??= performance.now()));
          }
          const shown = [...answer.querySelectorAll('.answer-block p')].some((p) => p.textContent === end && inView(p));
          // Laid out in this frame, drawn at its end: the next frame starts after that.
          if (shown) return requestAnimationFrame(() => void (m.drawn = performance.now()));
        }
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }, END);
    await page.click('.history-row');
    await page.waitForFunction(() => window.__reopen.drawn !== null, null, { timeout: 120_000 });
    return await page.evaluate(() => [window.__reopen.shown - window.__reopen.clicked, window.__reopen.drawn - window.__reopen.clicked]);
  } finally {
    await context.close();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

await startEnvironment({ ingestion: false });
try {
  for (const [name, answer] of [['paragraph', paragraph()], ['prose', prose()]]) {
    const runs = [];
    for (let i = 0; i < RUNS; i += 1) runs.push(await openOnce(answer));
    for (const [at, figure] of [[0, 'text_shown'], [1, 'drawn']]) {
      const times = runs.map((r) => r[at]);
      console.log(`history_open_end_${figure}_${name}_median: ${median(times).toFixed(0)} ms`);
      console.log(`history_open_end_${figure}_${name}_max: ${Math.max(...times).toFixed(0)} ms`);
    }
  }
} finally {
  await stopEnvironment();
}
console.log(`load_avg_1m: ${loadavg()[0].toFixed(2)} load`);
