// The code highlighter of answers: one combined pattern, a few keyword families, and a small
// cache of finished blocks so a streaming answer colours each closed block once.

const FAMILIES = {
  clike: 'as async await break case catch class const continue default delete do else enum export extends false finally for from function if import in instanceof interface let new null of return static super switch this throw true try type typeof undefined var void while yield',
  python: 'and as assert async await break class continue def del elif else except False finally for from global if import in is lambda None nonlocal not or pass raise return True try while with yield',
  rust: 'as async await break const continue crate dyn else enum extern false fn for if impl in let loop match mod move mut pub ref return self Self static struct super trait true type unsafe use where while',
  shell: 'case do done elif else esac export fi for function if in local return then while',
  sql: 'and as asc by create delete desc distinct drop from group having insert into join left limit not null on or order select set table union update values where',
} as const;

type Family = keyof typeof FAMILIES;

const KEYWORDS = Object.fromEntries(
  Object.entries(FAMILIES).map(([family, words]) => [family, new Set(words.split(' '))]),
) as Record<Family, Set<string>>;

const FAMILY_OF: Record<string, Family> = {};
for (const [family, languages] of [
  ['shell', 'bash sh shell zsh powershell ps1'],
  ['python', 'python py'],
  ['rust', 'rust rs'],
  ['sql', 'sql'],
  ['clike', 'c cpp cs go java javascript js jsx kotlin php swift ts tsx typescript'],
] as const) {
  for (const language of languages.split(' ')) FAMILY_OF[language] = family;
}

const LABELS: Record<string, string> = {
  bash: 'Bash',
  css: 'CSS',
  html: 'HTML',
  javascript: 'JavaScript',
  js: 'JavaScript',
  json: 'JSON',
  markdown: 'Markdown',
  md: 'Markdown',
  powershell: 'PowerShell',
  ps1: 'PowerShell',
  python: 'Python',
  py: 'Python',
  rust: 'Rust',
  shell: 'Shell',
  sh: 'Shell',
  sql: 'SQL',
  text: 'Text',
  ts: 'TypeScript',
  typescript: 'TypeScript',
  xml: 'XML',
  yaml: 'YAML',
  yml: 'YAML',
};

const PLAIN_LANGUAGES = new Set(['', 'text', 'txt', 'plain', 'plaintext', 'markdown', 'md', 'email', 'mail']);
const HASH_COMMENTS = new Set(['shell', 'bash', 'sh', 'zsh', 'powershell', 'ps1', 'python', 'py', 'yaml', 'yml', 'toml', 'ruby', 'rb']);
const DASH_COMMENTS = new Set(['sql', 'lua', 'haskell', 'hs']);

/** The language key of a fence's info text: its first word, lower-cased. */
export function languageKey(info: string | undefined): string {
  return /^\S*/.exec((info ?? '').trim())![0].toLowerCase();
}

/** The header label of a fence's info text; "" for no info text. */
export function languageLabel(info: string | undefined): string {
  const key = languageKey(info);
  if (key === '') return '';
  return Object.hasOwn(LABELS, key) ? LABELS[key]! : key.toUpperCase();
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (c) => ESCAPES[c]!);

// Alternatives in order: block comments, line comments, strings, numbers, words.
const TOKEN = new RegExp(
  [
    String.raw`(\/\*[\s\S]*?\*\/|<!--[\s\S]*?-->|"""[\s\S]*?"""|'''[\s\S]*?''')`,
    String.raw`((?:\/\/|#|--)[^\n]*)`,
    String.raw`("(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|` + '`(?:[^`\\\\]|\\\\[\\s\\S])*`)',
    String.raw`(\b0x[0-9a-fA-F]+\b|\b\d+(?:\.\d+)?(?:[eE][+-]?\d+)?\b)`,
    String.raw`([A-Za-z_$][\w$]*)`,
  ].join('|'),
  'g',
);

interface Piece {
  text: string;
  cls: string | null;
}

function isKeyword(word: string, family: Family | undefined): boolean {
  if (!family) return false;
  // SQL is written in either case; the other families are case-sensitive.
  return KEYWORDS[family].has(family === 'sql' ? word.toLowerCase() : word);
}

function scan(code: string, key: string): Piece[] {
  const family = FAMILY_OF[key];
  const pieces: Piece[] = [];
  let plainFrom = 0;
  const flushPlain = (to: number) => {
    if (to > plainFrom) pieces.push({ text: code.slice(plainFrom, to), cls: null });
  };
  TOKEN.lastIndex = 0;
  for (let match = TOKEN.exec(code); match; match = TOKEN.exec(code)) {
    const [text, block, line, string, number, word] = match;
    let cls: string | null = null;
    if (block !== undefined || string !== undefined) cls = block !== undefined ? 'hl-comment' : 'hl-string';
    else if (line !== undefined) {
      const counts = line.startsWith('//') || (line[0] === '#' ? HASH_COMMENTS.has(key) : DASH_COMMENTS.has(key));
      if (!counts) {
        // Not a comment in this language: the marker stays plain and scanning goes on after it.
        TOKEN.lastIndex = match.index + (line[0] === '#' ? 1 : 2);
        continue;
      }
      cls = 'hl-comment';
    } else if (number !== undefined) cls = 'hl-number';
    else if (word !== undefined && isKeyword(word, family)) cls = 'hl-keyword';
    if (cls === null) continue;
    flushPlain(match.index);
    pieces.push({ text, cls });
    plainFrom = match.index + text.length;
  }
  flushPlain(code.length);
  return pieces;
}

function toLines(pieces: readonly Piece[]): string {
  const lines: string[] = [];
  let current = '';
  for (const piece of pieces) {
    const parts = piece.text.split('\n');
    parts.forEach((part, i) => {
      if (i > 0) {
        lines.push(current);
        current = '';
      }
      if (part === '') return;
      const escaped = escapeHtml(part);
      current += piece.cls ? `<span class="${piece.cls}">${escaped}</span>` : escaped;
    });
  }
  lines.push(current);
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return lines.map((line) => `<span class="code-line">${line}</span>`).join('\n');
}

/** The highlighted lines of a code text, each in a "code-line" span. */
export function highlightCode(code: string, info: string | undefined): string {
  const key = languageKey(info);
  if (PLAIN_LANGUAGES.has(key)) return toLines([{ text: code, cls: null }]);
  return toLines(scan(code, key));
}

const CACHE_LIMIT = 64;
const cache = new Map<string, string>();
let computed = 0;

/** How often highlighting was computed rather than taken from the cache; tests read it. */
export const highlightComputations = () => computed;

/** Highlights through the cache: only a finished block (`closed`) is stored. */
export function highlightCached(code: string, info: string | undefined, closed: boolean): string {
  const key = `${languageKey(info)}\0${code}`;
  const hit = cache.get(key);
  if (hit !== undefined) {
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  }
  computed += 1;
  const html = highlightCode(code, info);
  if (closed) {
    cache.set(key, html);
    if (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value!);
  }
  return html;
}

/** Whether a fenced block's raw Markdown ends with the line that closes its fence. */
export function fenceClosed(raw: string): boolean {
  const open = /^ {0,3}(`{3,}|~{3,})/.exec(raw);
  if (!open) return false;
  const lines = raw.replace(/\n+$/, '').split('\n');
  if (lines.length < 2) return false;
  const close = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(lines[lines.length - 1]!);
  return !!close && close[1]![0] === open[1]![0] && close[1]!.length >= open[1]!.length;
}

/** Lines per group of a long code block: its groups are highlighted once they come near the view. */
export const CODE_GROUP_LINES = 200;

/** The text of a code block's lines, without one trailing empty line (as highlighting drops it). */
function codeLines(code: string): string[] {
  const lines = code.split('\n');
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

/**
 * A code block's lines for its pre: highlighted; a block of more than two groups of lines has
 * plain lines in groups (marked with `groupMark`), each highlighted by highlightGroup once it
 * comes near the view, so a long block costs what is near the view.
 */
export function codeBody(code: string, info: string | undefined, closed: boolean, groupMark: string): string {
  const lines = codeLines(code);
  if (lines.length <= 2 * CODE_GROUP_LINES) return highlightCached(code, info, closed);
  let body = '';
  for (let at = 0; at < lines.length; at += CODE_GROUP_LINES) {
    const group = lines.slice(at, at + CODE_GROUP_LINES).map((line) => `<span class="code-line">${escapeHtml(line)}</span>`);
    body += `<span ${groupMark} class="code-group" data-code-group="${at / CODE_GROUP_LINES}">${group.join('\n')}</span>`;
  }
  return body;
}

/**
 * The highlighted lines of one group of a long block. A finished block is highlighted whole
 * (through the cache), so a comment or string over the groups' border stays right; a block still
 * streaming only in its group's lines.
 */
export function highlightGroup(code: string, info: string | undefined, group: number, closed: boolean): string {
  const from = group * CODE_GROUP_LINES;
  if (closed) return highlightCached(code, info, true).split('\n').slice(from, from + CODE_GROUP_LINES).join('\n');
  return highlightCode(codeLines(code).slice(from, from + CODE_GROUP_LINES).join('\n'), info);
}
