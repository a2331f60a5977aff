// A model's reasoning text condensed into a short bullet list: one entry per bold heading,
// list item, Markdown heading or paragraph.
import { removeCitationMarkers } from './citations';

const RULE_LINE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const BOLD_RUN = /\*\*([^*\n]+?)\*\*/g;
const LEADING_BOLD = /^\s*\*\*([^*\n]+?)\*\*(.*)$/;
const LIST_ITEM = /^\s*(?:[-*+]|\d+[.)])\s+(.*)$/;
const HEADING = /^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$/;

interface Entry {
  heading: string;
  text: string[];
}

const clean = (text: string) => text.replace(/\*\*/g, '').replace(/\s+/g, ' ').trim();

/** Puts a bold run that stands between words on a line of its own start. */
function breakBeforeBoldRuns(line: string): string {
  return line.replace(BOLD_RUN, (run, _inner: string, offset: number) => {
    const before = line.slice(0, offset);
    const after = line.slice(offset + run.length);
    const betweenWords = /[\p{L}\p{N}]\p{P}*\s+$/u.test(before) && /^\s+[\p{L}\p{N}]/u.test(after);
    return betweenWords ? `\n${run}` : run;
  });
}

export function condenseReasoning(text: string): string[] {
  const lines = removeCitationMarkers(text)
    .split('\n')
    .filter((line) => !RULE_LINE.test(line))
    .flatMap((line) => breakBeforeBoldRuns(line).split('\n'));

  const entries: Entry[] = [];
  let current: Entry | null = null;
  const finish = () => {
    if (current) entries.push(current);
    current = null;
  };
  for (const line of lines) {
    if (line.trim() === '') {
      finish();
      continue;
    }
    const bold = LEADING_BOLD.exec(line);
    if (bold) {
      finish();
      current = { heading: bold[1]!, text: [bold[2]!] };
      continue;
    }
    const item = LIST_ITEM.exec(line);
    if (item) {
      finish();
      entries.push({ heading: '', text: [item[1]!] });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      finish();
      current = { heading: heading[1]!, text: [] };
      continue;
    }
    current ??= { heading: '', text: [] };
    current.text.push(line.replace(/^\s*>\s?/, ''));
  }
  finish();

  return entries
    .map(({ heading, text }) => {
      const h = clean(heading);
      const t = clean(text.join(' '));
      return h && t ? `${h} — ${t}` : h || t;
    })
    .filter((entry) => entry !== '');
}

/** The condensed reasoning as one Markdown list. */
export function reasoningMarkdown(text: string): string {
  return condenseReasoning(text)
    .map((entry) => `- ${entry}`)
    .join('\n');
}
