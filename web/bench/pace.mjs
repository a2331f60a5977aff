// Page benchmark in Chromium: how long a 2 MiB Markdown answer takes to be formatted to its end
// when its chat is opened from History with the view at the chat's end, on a quiet page and on a
// page whose every animation frame is held 0.5 s (a slow layout, as on a busy machine: each turn
// of the answer's formatting waits for a frame). From the click on the row until no text waits
// to be lexed and the answer's last paragraph is formatted in view. The median and the slowest of
// the runs, each in a fresh window; one "metric: value unit" line per figure and the 1-minute
// load average. Uses the built pages (web/dist; built first when missing).
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { openPage, startEnvironment, stopEnvironment, web } from '../browser/harness.mjs';
import { seed, settings } from './support/longChat.mjs';

const RUNS = { quiet: 5, held: 3 };
const HOLD_MS = 500;
const END = 'End of the answer.';
const LIMIT_MS = 300_000;

if (!existsSync(join(web, 'dist', 'index.html'))) {
  const built = spawnSync('npx', ['vite', 'build', '--logLevel', 'error'], { cwd: web, stdio: 'inherit' });
  if (built.status !== 0) process.exit(1);
}

/** 2 MiB of the usual parts: headings, paragraphs with inline marks, lists, code and tables. */
function prose() {
  const parts = [];
  for (let i = 0, length = 0; length < 2 * 1024 * 1024; i += 1) {
    const words = `Some **bold** text with \`code\`, a [link](https://example.org/${i}) and *emphasis*. `.repeat(12);
    const part = [`## Section ${i}`, words, words, `- first point ${i}\n- second point\n- third point`,
      '```ts\n' + `function step${i}(value: number): string {\n  return 'value: ' + value * 2;\n}\n` + '```',
      `| Name | Value |\n|------|------:|\n| a${i} | 1 |\n| b | 2 |`][i % 6];
    parts.push(part);
    length += part.length + 2;
  }
  return `${parts.join('\n\n')}\n\n${END}`;
}

/** Milliseconds from the click on the row until the answer is formatted to its end in view. */
async function openOnce(answer, hold) {
  const { context, page } = await openPage('chat-1', 'index.html', { stored: settings, init: [[seed, [answer]]], viewport: { width: 420, height: 640 } });
  try {
    await page.waitForSelector('[data-view="chat"] .composer');
    await page.click('button[aria-label="History"]');
    await page.waitForSelector('.history-row');
    await page.evaluate(
      ([end, holdMs]) => {
        window.__pace = { clicked: null, formatted: null, frames: 0 };
        document.addEventListener('click', () => void (window.__pace.clicked ??= performance.now()), { capture: true });
        const formatted = () => {
          const answer = document.querySelector('.message[data-message-id="a1"]');
          const list = document.querySelector('.message-list');
          if (!answer || !list || answer.querySelector('.answer-chunk[data-waiting="unlexed"]')) return false;
          const view = list.getBoundingClientRect();
          return [...answer.querySelectorAll('.answer-block p')].some((p) => {
            const r = p.getBoundingClientRect();
            return p.textContent === end && r.height > 0 && r.bottom > view.top && r.top < view.bottom;
          });
        };
        const frame = () => {
          const m = window.__pace;
          if (m.clicked === null) return requestAnimationFrame(frame);
          if (formatted()) return void (m.formatted = performance.now());
          m.frames += 1;
          // A slow layout: the frame, and every turn that waits for one, takes this long.
          if (holdMs > 0) for (const until = performance.now() + holdMs; performance.now() < until; );
          requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      },
      [END, hold],
    );
    await page.click('.history-row');
    try {
      await page.waitForFunction(() => window.__pace.formatted !== null, null, { timeout: LIMIT_MS, polling: 100 });
    } catch (error) {
      const state = await page.evaluate(() => {
        const answer = document.querySelector('.message[data-message-id="a1"]');
        return `${answer?.querySelectorAll('.answer-chunk').length} chunks, unlexed ${Boolean(answer?.querySelector('[data-waiting="unlexed"]'))}, ` +
          `ends ${JSON.stringify(answer?.querySelector('.answer-content')?.lastElementChild?.textContent?.slice(-40))}`;
      });
      throw new Error(`not formatted to its end within ${LIMIT_MS} ms: ${state}`, { cause: error });
    }
    return await page.evaluate(() => ({ ms: window.__pace.formatted - window.__pace.clicked, frames: window.__pace.frames }));
  } finally {
    await context.close();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

await startEnvironment({ ingestion: false });
try {
  const answer = prose();
  for (const [name, hold] of [['quiet', 0], ['held', HOLD_MS]]) {
    const runs = [];
    for (let i = 0; i < RUNS[name]; i += 1) runs.push(await openOnce(answer, hold));
    const times = runs.map((r) => r.ms);
    console.log(`answer_2mib_formatted_to_end_${name}_median: ${median(times).toFixed(0)} ms`);
    console.log(`answer_2mib_formatted_to_end_${name}_max: ${Math.max(...times).toFixed(0)} ms`);
    console.log(`answer_2mib_formatted_to_end_${name}_frames_median: ${median(runs.map((r) => r.frames))} frames`);
  }
} finally {
  await stopEnvironment();
}
console.log(`load_avg_1m: ${loadavg()[0].toFixed(2)} load`);
