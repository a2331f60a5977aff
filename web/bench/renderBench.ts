// The answer renderer's cost per update while a 1 MB answer streams in 2 KB pieces, as the view
// does it: citation removal and incremental lexing from the last paragraph on, and the HTML of
// the blocks that changed. Runs in the browser.
import { CitationRemover } from '../src/answer/citations';
import { AnswerRenderer, type RenderSettings } from '../src/answer/markdown';

export interface Figure {
  name: string;
  value: number;
  unit: string;
}

const ANSWER_CHARS = 1_048_576;
const CHUNK = 2_048;
const BUDGET_MS = 24;

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;
}

/** A long answer of the usual parts: headings, paragraphs, lists, code and tables. */
function longAnswer(): string {
  const parts: string[] = [];
  let length = 0;
  for (let i = 0; length < ANSWER_CHARS; i += 1) {
    const part = [
      `## Section ${i}`,
      `Some **bold** text with \`inline code\`, a [link](https://example.org/${i}) and *emphasis*. `.repeat(4),
      `- first point ${i}\n- second point with more words\n- third point`,
      '```ts\n' + `function step${i}(value: number): string {\n  // explain\n  return "value: " + (value * 2);\n}\n`.repeat(3) + '```',
      `| Name | Value |\n|------|------:|\n| a${i} | 1 |\n| b | 2 |`,
    ][i % 5]!;
    parts.push(part);
    length += part.length + 2;
  }
  return parts.join('\n\n').slice(0, ANSWER_CHARS);
}

const settings = (streaming: boolean): RenderSettings => ({
  streaming,
  insertionAvailable: true,
  copiedIndex: null,
  insertion: null,
  edits: new Map(),
  editorIndex: null,
  language: 'en',
  text: (key) => key,
});

export function benchRender(): Figure[] {
  const answer = longAnswer();
  const renderer = new AnswerRenderer();
  const remover = new CitationRemover();
  const streaming = settings(true);
  const updates: number[] = [];
  for (let end = CHUNK; end < answer.length + CHUNK; end += CHUNK) {
    const started = performance.now();
    renderer.render(remover.remove(answer.slice(0, end)), streaming, BUDGET_MS);
    updates.push(performance.now() - started);
  }
  // The view renders with a budget per turn and continues on the next turn until complete.
  const final: number[] = [];
  for (let complete = false; !complete; ) {
    const started = performance.now();
    complete = renderer.render(remover.remove(answer), settings(false), BUDGET_MS).complete;
    final.push(performance.now() - started);
  }
  return [
    { name: 'render_1mb_incremental_update_median', value: percentile(updates, 50), unit: 'ms' },
    { name: 'render_1mb_incremental_update_p95', value: percentile(updates, 95), unit: 'ms' },
    { name: 'render_1mb_incremental_update_max', value: Math.max(...updates), unit: 'ms' },
    { name: 'render_1mb_stream_end_longest_turn', value: Math.max(...final), unit: 'ms' },
    { name: 'render_1mb_stream_end_total', value: final.reduce((a, b) => a + b, 0), unit: 'ms' },
  ];
}

