// Citation markers some providers leave in answer text (private-use runs, bracketed "cite"
// references, "turnNsearchM" ids), removed before an answer is rendered, copied or exported.

const PRIVATE_USE_CITE_RUN = /[\uE000-\uF8FF]+[^\uE000-\uF8FF]*?cite[^\uE000-\uF8FF]*[\uE000-\uF8FF]+/gi;
const PRIVATE_USE = /[\uE000-\uF8FF]/g;
const CITE_WORDS = String.raw`\s*(?:citation|cite|contentReference|oaicite):?`;
const BRACKETED_CITE = new RegExp(String.raw`\[${CITE_WORDS}[^\]]*\]|\(${CITE_WORDS}[^)]*\)`, 'gi');
const TURN_REF = String.raw`\s*turn\d+(?:search|fetch)\d*\s*`;
const BRACKETED_TURN = new RegExp(String.raw`\[${TURN_REF}\]|\(${TURN_REF}\)`, 'gi');
const ANGLE_SEGMENT = /⧼[^⧽]*⧽/g;
const CITE_TURN_WORDS = /\bcite\s+turn\d+(?:search|fetch)\d*\b/gi;
const TURN_WORDS = /turn\d+(?:search|fetch)\d+\b/gi;

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;

/** Spacing left behind by removed markers, tidied in prose lines only. */
function tidyProseLine(line: string): string {
  // Leading indentation carries Markdown structure (nested lists, indented code), so only the
  // part after it is tidied.
  const indent = /^[ \t]*/.exec(line)![0];
  const rest = line
    .slice(indent.length)
    .replace(/[ \t]+(?=[.,;:?]|!(?!\[))/g, '') // "![" opens an image, not a sentence end
    .replace(/[ \t]{2,}/g, ' ')
    .replace(/[ \t]+$/, '');
  return rest === '' ? '' : indent + rest;
}

/** Tidies every line outside fenced code; code keeps its spacing exactly. */
function tidySpacing(text: string): string {
  const lines = text.split('\n');
  let fence: string | null = null;
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i]!;
    if (fence !== null) {
      const close = FENCE_OPEN.exec(line);
      if (close && close[1]![0] === fence[0] && close[1]!.length >= fence.length && line.slice(close[0].length).trim() === '') fence = null;
      continue;
    }
    const open = FENCE_OPEN.exec(line);
    if (open && !(open[1]![0] === '`' && line.slice(open[0].length).includes('`'))) {
      fence = open[1]!;
      lines[i] = line.replace(/[ \t]+$/, '');
      continue;
    }
    lines[i] = tidyProseLine(line);
  }
  return lines.join('\n');
}

export function removeCitationMarkers(text: string): string {
  if (text === '') return text;
  const stripped = text
    .replace(PRIVATE_USE_CITE_RUN, '')
    .replace(PRIVATE_USE, '')
    .replace(BRACKETED_CITE, '')
    .replace(BRACKETED_TURN, '')
    .replace(ANGLE_SEGMENT, '')
    .replace(CITE_TURN_WORDS, '')
    .replace(TURN_WORDS, '');
  return tidySpacing(stripped).trim();
}
