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

/** The fence a line leaves open: the one it opens, or none when it closes `fence`. */
function fenceAfter(line: string, fence: string | null): string | null {
  const marker = FENCE_OPEN.exec(line);
  if (fence !== null) {
    const closes = marker && marker[1]![0] === fence[0] && marker[1]!.length >= fence.length && line.slice(marker[0].length).trim() === '';
    return closes ? null : fence;
  }
  if (marker && !(marker[1]![0] === '`' && line.slice(marker[0].length).includes('`'))) return marker[1]!;
  return null;
}

/** Tidies every line outside fenced code; code keeps its spacing exactly. */
function tidySpacing(text: string, fenceAtStart: string | null): string {
  const lines = text.split('\n');
  let fence = fenceAtStart;
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i]!;
    const inside = fence !== null;
    fence = fenceAfter(line, fence);
    if (inside) continue;
    lines[i] = fence !== null ? line.replace(/[ \t]+$/, '') : tidyProseLine(line);
  }
  return lines.join('\n');
}

function cleanPiece(text: string, fence: string | null): string {
  const stripped = text
    .replace(PRIVATE_USE_CITE_RUN, '')
    .replace(PRIVATE_USE, '')
    .replace(BRACKETED_CITE, '')
    .replace(BRACKETED_TURN, '')
    .replace(ANGLE_SEGMENT, '')
    .replace(CITE_TURN_WORDS, '')
    .replace(TURN_WORDS, '');
  return tidySpacing(stripped, fence);
}

/**
 * Removes markers piece by piece, a piece ending at a blank line outside fenced code: a marker
 * never reaches past a paragraph (an unclosed "[cite" cannot swallow the paragraphs after it),
 * and a growing text is cleaned only from its last finished piece on.
 */
export class CitationRemover {
  private text = '';
  /** Where the finished pieces end in `text`, what they became, and the fence open there. */
  private finishedEnd = 0;
  private finished = '';
  private fence: string | null = null;

  remove(text: string): string {
    if (this.finishedEnd > text.length || !text.startsWith(this.text.slice(0, this.finishedEnd))) {
      this.finishedEnd = 0;
      this.finished = '';
      this.fence = null;
    }
    this.text = text;
    let pieceStart = this.finishedEnd;
    const added: string[] = [];
    let pieceFence = this.fence;
    let fence = this.fence;
    for (let lineStart = pieceStart; ; ) {
      const newline = text.indexOf('\n', lineStart);
      if (newline < 0) break;
      const line = text.slice(lineStart, newline);
      const blank = fence === null && line.trim() === '';
      fence = fenceAfter(line, fence);
      lineStart = newline + 1;
      if (blank) {
        added.push(cleanPiece(text.slice(pieceStart, lineStart), pieceFence));
        pieceStart = lineStart;
        pieceFence = fence;
      }
    }
    if (added.length > 0) {
      // Kept trimmed at its start and as one flat string, so each update copies it at most once.
      this.finished = (this.finished + added.join('')).trimStart();
      void Number(this.finished);
    }
    this.finishedEnd = pieceStart;
    this.fence = pieceFence;
    const tail = cleanPiece(text.slice(pieceStart), pieceFence).trimEnd();
    if (tail === '') return this.finished.trimEnd();
    return this.finished === '' ? tail.trimStart() : this.finished + tail;
  }
}

export function removeCitationMarkers(text: string): string {
  return new CitationRemover().remove(text);
}
