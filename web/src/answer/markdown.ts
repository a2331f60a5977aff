// Markdown of answers and reasoning to sanitized HTML: marked with our renderer rules, and the
// per-block cache that lets a streaming answer re-render only its last, growing block.
import { Lexer, Parser, Renderer, Tokenizer, type MarkedOptions, type Token, type Tokens } from 'marked';
import { codeBody, escapeHtml, fenceClosed, highlightCached, languageKey, languageLabel } from './highlight';
import { OWN_MARK, sanitizeAnswerBlocks, sanitizeAnswerHtml } from './sanitize';

export const MARKED_OPTIONS: MarkedOptions = { gfm: true, breaks: false, async: false };

/** A paragraph's first blank line, or an underline line that could make it a setext heading. */
const BREAK_OR_UNDERLINE = /\n(?:[ \t]*\n| {0,3}(?:=+|-+)[ \t]*(?:\n|$))/;

/**
 * marked's setext-heading rule walks a paragraph with a lazy group that WebKit's regular
 * expression engine runs in its interpreter, at some 20 µs a character. A setext heading needs
 * its underline before the paragraph's first blank line, so text without one skips the rule.
 */
class AnswerTokenizer extends Tokenizer {
  override lheading(src: string): Tokens.Heading | undefined {
    const found = BREAK_OR_UNDERLINE.exec(src);
    return found && found[0].trim() !== '' ? super.lheading(src) : undefined;
  }
}

/** A link without brackets, escapes or code in its text, whose destination has no space, parenthesis or escape. */
const PLAIN_LINK = /^!?\[([^[\]\\`]*)\]\(((?:[^ \t\n\x00-\x1f\\()<][^ \t\n\x00-\x1f\\()]*)?)\)/;

/**
 * marked's inline link rule, answering the plain links of PLAIN_LINK without running marked's own
 * expression: WebKit runs that one in its interpreter at about a millisecond a link. Where
 * PLAIN_LINK matches, marked's expression matches the same text with the same groups (no title).
 */
export class PlainLinkFirst extends RegExp {
  constructor(full: RegExp) {
    super(full.source, full.flags);
  }

  override exec(src: string): RegExpExecArray | null {
    const plain = PLAIN_LINK.exec(src);
    if (!plain) return super.exec(src);
    const match = [plain[0], plain[1], plain[2], undefined] as unknown as RegExpExecArray;
    match.index = 0;
    match.input = src;
    return match;
  }
}

/** Where a match of marked's skip expression can begin: a link's bracket, a code span's backtick, a tag's angle. */
const SKIP_START = /[[`<]/g;
/** The skip expression's link alternative, for a link without code or brackets in its text and without escapes or parentheses in its destination. */
const PLAIN_SKIP_LINK = /\[[^[\]`]*\]\([^\\()]*\)/y;

/**
 * marked's expression that finds the links, code spans and tags an emphasis cannot reach into
 * (global, run with lastIndex). WebKit runs it in its interpreter, and its link alternative costs
 * about 0.1 ms at every link. This one looks only where a match can begin and answers plain
 * links with PLAIN_SKIP_LINK, which matches the same text there; elsewhere it runs marked's own
 * expression at that place.
 */
export class QuickSkip extends RegExp {
  private readonly here: RegExp;

  constructor(full: RegExp) {
    super(full.source, full.flags);
    this.here = new RegExp(full.source, `${full.flags.replace('g', '')}y`);
  }

  override exec(text: string): RegExpExecArray | null {
    for (let from = this.lastIndex; ; ) {
      SKIP_START.lastIndex = from;
      const start = SKIP_START.exec(text);
      if (!start) {
        this.lastIndex = 0;
        return null;
      }
      const at = start.index;
      let match: RegExpExecArray | null = null;
      if (text[at] === '[') {
        PLAIN_SKIP_LINK.lastIndex = at;
        const plain = PLAIN_SKIP_LINK.exec(text);
        if (plain) {
          match = [plain[0], undefined, undefined, undefined] as unknown as RegExpExecArray;
          match.index = at;
          match.input = text;
        }
      }
      if (!match) {
        this.here.lastIndex = at;
        match = this.here.exec(text);
      }
      if (match) {
        this.lastIndex = at + match[0].length;
        return match;
      }
      from = at + 1;
    }
  }
}

/**
 * An expression whose every alternative begins with "^", tried at the start of the text only:
 * WebKit tries such an expression at every position of the text before it fails.
 */
export class AtStart extends RegExp {
  constructor(anchored: RegExp) {
    super(anchored.source, `${anchored.flags}y`);
  }

  override exec(text: string): RegExpExecArray | null {
    this.lastIndex = 0;
    return super.exec(text);
  }
}

const GFM_INLINE = Lexer.rules.inline.gfm;
const QUICK_INLINE = {
  link: new PlainLinkFirst(GFM_INLINE.link),
  // Only for the skip expression marked makes where look-behind is supported, as here.
  ...(GFM_INLINE.blockSkip.source.includes('(?<!`)()') ? { blockSkip: new QuickSkip(GFM_INLINE.blockSkip) } : {}),
  url: new AtStart(GFM_INLINE.url),
};

const GFM_BLOCK = Lexer.rules.block.gfm;
/** Block rules that fail on most blocks, tried at the start only (each begins with "^"). */
const QUICK_BLOCK = {
  hr: new AtStart(GFM_BLOCK.hr),
  html: new AtStart(GFM_BLOCK.html),
  blockquote: new AtStart(GFM_BLOCK.blockquote),
  table: new AtStart(GFM_BLOCK.table),
};

/** A marked lexer with our tokenizer and rules (a tokenizer belongs to one lexer). */
export function markdownLexer(): Lexer {
  const tokenizer = new AnswerTokenizer();
  const lexer = new Lexer({ ...MARKED_OPTIONS, tokenizer });
  const { block, inline } = tokenizer.rules;
  tokenizer.rules = { ...tokenizer.rules, block: { ...block, ...QUICK_BLOCK }, inline: { ...inline, ...QUICK_INLINE } };
  return lexer;
}

export type InsertionState = 'applying' | 'applied' | 'copied' | 'failed';

/** What the view shows around the Markdown: every input that changes a block's HTML. */
export interface RenderSettings {
  streaming: boolean;
  insertionAvailable: boolean;
  /** The block whose copy was just confirmed. */
  copiedIndex: number | null;
  insertion: { index: number; state: InsertionState } | null;
  edits: ReadonlyMap<number, string>;
  /** The block whose editor is open: its pre gives way to a slot the view fills. */
  editorIndex: number | null;
  language: string;
  text: (key: 'copyCode' | 'copied' | 'editCode' | 'applyCode' | 'applyingCode' | 'appliedCode' | 'applyCodeCopied' | 'applyCodeFailed') => string;
}

/** A fenced code block as parsed: its text and the first word of its info text. */
export interface ParsedCode {
  text: string;
  lang: string;
}

const ALLOWED_SCHEMES = new Set(['http:', 'https:', 'mailto:']);

function pageBase(): string {
  return typeof document !== 'undefined' ? document.baseURI : 'http://localhost/';
}

/** Links and images are shown only for the web schemes and mail. */
export function allowedLinkUrl(href: string): boolean {
  try {
    return ALLOWED_SCHEMES.has(new URL(href, pageBase()).protocol);
  } catch {
    return false;
  }
}

const attr = (value: string) => escapeHtml(value);

/**
 * A picture in an answer is shown as a link to it: loading it would tell its host that the
 * answer was read (and the page's policy refuses remote pictures anyway).
 */
function imageAsLink(token: Tokens.Image): string {
  const title = token.title ? ` title="${attr(token.title)}"` : '';
  return `<a href="${attr(token.href)}"${title}>${escapeHtml(token.text || token.href)}</a>`;
}
const encodedAttr = (value: string) => escapeHtml(encodeURIComponent(value));

const COPY_ICON =
  '<svg aria-hidden="true" viewBox="0 0 16 16" width="14" height="14" fill="none" stroke="currentColor" stroke-width="1.4"><rect x="5" y="5" width="8.5" height="8.5" rx="1.5"/><path d="M3 10.5V3.5A1 1 0 0 1 4 2.5h6.5"/></svg>';
const INSERT_ICON =
  '<svg aria-hidden="true" viewBox="0 0 16 16" width="14" height="14" fill="none" stroke="currentColor" stroke-width="1.4"><path d="M8 2.5v8M4.5 7 8 10.5 11.5 7M3 13.5h10"/></svg>';

const APPLY_LABEL = {
  idle: 'applyCode',
  applying: 'applyingCode',
  applied: 'appliedCode',
  copied: 'applyCodeCopied',
  failed: 'applyCodeFailed',
} as const;

/** What rendering one piece of Markdown used, so a cached block knows when it is stale. */
interface RenderPass {
  settings: RenderSettings;
  counter: number;
  codes: ParsedCode[];
  usesText: boolean;
}

function codeBlockRow(pass: RenderPass, token: Tokens.Code): string {
  const { settings } = pass;
  const index = pass.counter;
  pass.counter += 1;
  pass.usesText = true;
  const lang = /^\S*/.exec((token.lang ?? '').trim())![0];
  pass.codes.push({ text: token.text, lang });
  const edited = settings.edits.get(index);
  const text = edited ?? token.text;
  const lines = codeBody(text, lang, edited !== undefined || fenceClosed(token.raw), OWN_MARK);
  const label = languageLabel(lang);
  const t = settings.text;

  const copyLabel = t(settings.copiedIndex === index ? 'copied' : 'copyCode');
  let apply = '';
  if (settings.insertionAvailable) {
    const state = settings.insertion?.index === index ? settings.insertion.state : 'idle';
    const applyLabel = t(APPLY_LABEL[state]);
    const disabled = settings.streaming || state === 'applying' ? ' disabled' : '';
    apply =
      `<button type="button" ${OWN_MARK} class="apply-button" data-apply-state="${state}" data-code-action="apply" data-code-index="${index}" aria-label="${attr(applyLabel)}" title="${attr(applyLabel)}"${disabled}>` +
      `${INSERT_ICON}<span>${escapeHtml(applyLabel)}</span></button>`;
  }
  const editing = settings.editorIndex === index && !settings.streaming;
  const body = editing
    ? '<div class="code-block-editor-slot"></div>'
    : `<pre${settings.streaming ? '' : ` title="${attr(t('editCode'))}"`}><code>${lines}</code></pre>`;
  return (
    `<div ${OWN_MARK} class="code-block-row" data-code-block="${index}"${settings.streaming ? '' : ' data-code-editable="true"'}` +
    ` data-code-lang="${encodedAttr(lang)}" data-code="${encodedAttr(text)}">` +
    `<div class="code-block"${editing ? ' data-editing="true"' : ''}>` +
    `<div class="code-block-header">${label ? `<span class="code-block-language">${escapeHtml(label)}</span>` : '<span></span>'}` +
    `<div class="code-block-actions">` +
    `<button type="button" ${OWN_MARK} class="code-copy-button" data-code-action="copy" data-code-index="${index}" aria-label="${attr(copyLabel)}" title="${attr(copyLabel)}">` +
    `${COPY_ICON}<span>${escapeHtml(copyLabel)}</span></button>${apply}</div></div>` +
    `${body}</div></div>`
  );
}

/** A paragraph longer than this is laid out in pieces (see paragraphPieces). */
export const LONG_PARAGRAPH_CHARS = 8_192;
/** About how much text one piece of a long paragraph holds. */
export const PARAGRAPH_PIECE_CHARS = 4_096;

/**
 * A paragraph's inline tokens in runs of about PARAGRAPH_PIECE_CHARS characters, a long text cut
 * at white space. A browser lays out a paragraph as a whole, so one of megabytes holds up the
 * first drawing of the view for seconds; in pieces, only those near the view are laid out (each
 * piece starts a line of its own, which in such a text is not noticed).
 */
export function paragraphPieces(tokens: readonly Token[]): Token[][] {
  const pieces: Token[][] = [];
  let piece: Token[] = [];
  let length = 0;
  const close = () => {
    if (piece.length > 0) pieces.push(piece);
    piece = [];
    length = 0;
  };
  for (const token of tokens) {
    if (token.type === 'text' && !('tokens' in token && token.tokens) && token.raw === (token as Tokens.Text).text) {
      let text = (token as Tokens.Text).text;
      while (length + text.length > PARAGRAPH_PIECE_CHARS) {
        const cut = text.lastIndexOf(' ', PARAGRAPH_PIECE_CHARS - length);
        if (cut <= 0 && length > 0) {
          close();
          continue;
        }
        // A word longer than a piece stays whole.
        const at = cut > 0 ? cut + 1 : text.indexOf(' ', PARAGRAPH_PIECE_CHARS) + 1;
        if (at <= 0) break;
        const part = text.slice(0, at);
        piece.push({ ...(token as Tokens.Text), raw: part, text: part });
        text = text.slice(at);
        close();
      }
      if (text) {
        piece.push({ ...(token as Tokens.Text), raw: text, text });
        length += text.length;
      }
    } else {
      piece.push(token);
      length += token.raw.length;
    }
    if (length >= PARAGRAPH_PIECE_CHARS) close();
  }
  close();
  return pieces;
}

class AnswerMarkdownRenderer extends Renderer {
  pass: RenderPass | null = null;

  override paragraph(token: Tokens.Paragraph): string {
    if (token.raw.length <= LONG_PARAGRAPH_CHARS) return super.paragraph(token);
    const pieces = paragraphPieces(token.tokens).map((piece) => `<span class="answer-piece">${this.parser.parseInline(piece)}</span>`);
    return `<p class="answer-long-paragraph">${pieces.join('')}</p>\n`;
  }

  override link(token: Tokens.Link): string {
    return allowedLinkUrl(token.href) ? super.link(token) : '';
  }

  override image(token: Tokens.Image): string {
    return allowedLinkUrl(token.href) ? imageAsLink(token) : '';
  }

  override codespan({ text }: Tokens.Codespan): string {
    const pass = this.pass!;
    pass.usesText = true;
    return `<code ${OWN_MARK} title="${attr(pass.settings.text('copyCode'))}" data-inline-code="true">${escapeHtml(text)}</code>`;
  }

  override code(token: Tokens.Code): string {
    if (token.codeBlockStyle === 'indented') return super.code(token);
    return codeBlockRow(this.pass!, token);
  }
}

/** Reasoning: links filtered as in answers, fenced code highlighted in a plain pre. */
class ReasoningMarkdownRenderer extends Renderer {
  override link(token: Tokens.Link): string {
    return allowedLinkUrl(token.href) ? super.link(token) : '';
  }

  override image(token: Tokens.Image): string {
    return allowedLinkUrl(token.href) ? imageAsLink(token) : '';
  }

  override code(token: Tokens.Code): string {
    if (token.codeBlockStyle === 'indented') return super.code(token);
    const lang = /^\S*/.exec((token.lang ?? '').trim())![0];
    const lines = highlightCached(token.text, lang, fenceClosed(token.raw));
    const cls = lang ? ` class="language-${attr(languageKey(lang))}"` : '';
    return `<pre${cls}><code>${lines}</code></pre>`;
  }
}

export function renderReasoningMarkdown(markdown: string): string {
  const renderer = new ReasoningMarkdownRenderer();
  const tokens = markdownLexer().lex(markdown);
  return sanitizeAnswerHtml(new Parser({ ...MARKED_OPTIONS, renderer }).parse(tokens));
}

// ---------------------------------------------------------------------------------------------
// Incremental lexing

type Links = Record<string, { href: string | null; title: string | null }>;

/** The token lists inside a token: its own, a list's items, each table cell's. */
function tokenLists(token: Token): Token[][] {
  const lists: Token[][] = [];
  const own = (token as { tokens?: unknown }).tokens;
  if (Array.isArray(own)) lists.push(own as Token[]);
  if (token.type === 'list') lists.push((token as Tokens.List).items);
  if (token.type === 'table') {
    const table = token as Tokens.Table;
    for (const cell of table.header) lists.push(cell.tokens);
    for (const row of table.rows) for (const cell of row) lists.push(cell.tokens);
  }
  return lists;
}

/** The raw Markdown of tokens[from, to). */
const rawOf = (tokens: readonly Token[], from: number, to: number) => tokens.slice(from, to).map((t) => t.raw).join('');

const BLOCK_CONTAINERS = (token: Token): Token[] => {
  if (token.type === 'list') return (token as Tokens.List).items.flatMap((item) => item.tokens);
  if (token.type === 'blockquote') return (token as Tokens.Blockquote).tokens;
  return [];
};

function collectDefs(token: Token, into: Array<{ tag: string; href: string; title: string }>): void {
  if (token.type === 'def') {
    const def = token as Tokens.Def;
    into.push({ tag: def.tag, href: def.href, title: def.title });
    return;
  }
  for (const child of BLOCK_CONTAINERS(token)) collectDefs(child, into);
}

/** How much new text one marked call takes at most, past the block it starts in (see lex). */
const LEX_STEP = 4_096;

/** Where a piece of `source` lexed from `from` on may end: after the first blank line at least LEX_STEP on. */
function stepEnd(source: string, from: number): number {
  const blank = /\n[ \t]*\n/g;
  blank.lastIndex = from + LEX_STEP;
  const found = blank.exec(source);
  return found ? found.index + found[0].length : source.length;
}

/**
 * Lexes a growing text by re-lexing only its tail: from the start of the last top-level block
 * that follows a blank line, since appended text can change nothing before a blank line.
 * Anything other than an appended text is lexed from the start.
 *
 * marked tries each block rule against all of the text that follows, and WebKit's regular
 * expression engine spends time on all of that text even when a rule fails at its first
 * character. So new text is handed to marked a step at a time, each step ending after a blank
 * line: one block costs what the step holds, not what the whole answer holds.
 */
export class IncrementalLexer {
  private source = '';
  /** The last text given whole, once all of it is lexed. */
  private input = '';
  private tokens: Token[] = [];
  private starts: number[] = [];
  /** Inline texts not lexed yet, by the token list they go into (with the lexer that knows the answer's links). */
  private readonly pendingInline = new WeakMap<Token[], { src: string; lexer: Lexer }>();
  /** Indexes of top-level tokens that define link references, with what they define. */
  private defs: Array<{ index: number; entries: Array<{ tag: string; href: string; title: string }> }> = [];
  private linksKey = '{}';
  /** Whether the tokens' raw texts add up to the source, which incremental lexing relies on. */
  private exact = false;
  /** How many characters were lexed last time; the tests read it. */
  lastLexedLength = 0;
  /** The first token the last call replaced or added (the token count when it changed none). */
  changedFrom = 0;

  /**
   * The tokens of `input`. Past `deadline` (a performance.now() time) it stops after the step
   * under way: the tokens are then those of a beginning of the text (`complete` false), and the
   * next call goes on from there.
   */
  lex(input: string, deadline = Infinity): { tokens: readonly Token[]; linksKey: string; complete: boolean; rest: string; restAt: number } {
    this.changedFrom = this.tokens.length;
    // The view asks again with the same text on every turn: no scan of a long answer for that.
    if (input === this.input && this.tokens.length > 0) return { tokens: this.tokens, linksKey: this.linksKey, complete: true, rest: '', restAt: 0 };
    const source = input.includes('\r') ? input.replace(/\r\n|\r/g, '\n') : input;
    if (source === this.source && this.tokens.length > 0) {
      this.input = input;
      return { tokens: this.tokens, linksKey: this.linksKey, complete: true, rest: '', restAt: 0 };
    }
    this.input = '';
    const appended = this.exact && this.tokens.length > 0 && source.startsWith(this.source);
    let lexed = 0;
    let from = appended ? this.source.length : 0;
    if (!appended) {
      this.tokens = [];
      this.changedFrom = 0;
    }
    do {
      const end = stepEnd(source, from);
      const piece = source.slice(0, end);
      // A new reference definition can turn earlier text into links: that piece is lexed whole.
      if (!(this.tokens.length > 0 && this.exact && this.lexTail(piece))) this.lexAll(piece);
      lexed += this.lastLexedLength;
      from = end;
    } while (from < source.length && performance.now() < deadline);
    this.lastLexedLength = lexed;
    if (from >= source.length) this.input = input;
    return { tokens: this.tokens, linksKey: this.linksKey, complete: from >= source.length, rest: source.slice(from), restAt: from };
  }

  private lexAll(source: string): void {
    const lexer = markdownLexer();
    const tokens = this.blocksOf(lexer, source);
    this.adopt(source, 0, tokens, 0, JSON.stringify(lexer.tokens.links));
    this.lastLexedLength = source.length;
  }

  private lexTail(source: string): boolean {
    let last = this.tokens.length - 1;
    while (last >= 0 && this.tokens[last]!.type === 'space') last -= 1;
    if (last < 0) return false;
    let first = last;
    while (first > 0 && this.tokens[first - 1]!.type !== 'space') first -= 1;
    const cut = this.starts[first]!;

    const lexer = markdownLexer();
    const links = lexer.tokens.links as Links;
    for (const { index, entries } of this.defs) {
      if (index >= first) break;
      for (const { tag, href, title } of entries) links[tag] ??= { href, title };
    }
    const tail = this.blocksOf(lexer, source.slice(cut));
    const linksKey = JSON.stringify(lexer.tokens.links);
    // A new or changed reference definition can turn earlier text into links.
    if (linksKey !== this.linksKey) return false;
    this.adopt(source, first, tail, cut, linksKey);
    this.lastLexedLength = source.length - cut;
    return true;
  }

  /**
   * The block tokens of a text; the inline text of its blocks (most of marked's work) is lexed
   * only when a block is rendered (see inline), so a long answer's far blocks cost no more than
   * finding where they begin and end.
   */
  private blocksOf(lexer: Lexer, source: string): Token[] {
    const tokens = lexer.blockTokens(source, lexer.tokens);
    for (const { src, tokens: into } of lexer.inlineQueue) this.pendingInline.set(into, { src, lexer });
    lexer.inlineQueue = [];
    return tokens;
  }

  /** Lexes what is left of a token's inline text, in the blocks inside it too, as marked's lex would have. */
  inline(token: Token): void {
    for (const list of tokenLists(token)) {
      const pending = this.pendingInline.get(list);
      if (!pending) {
        for (const child of list) this.inline(child);
        continue;
      }
      this.pendingInline.delete(list);
      pending.lexer.state.inRawBlock = false;
      pending.lexer.inlineTokens(pending.src, list);
    }
  }

  private adopt(source: string, keep: number, tail: readonly Token[], cut: number, linksKey: string): void {
    this.changedFrom = Math.min(this.changedFrom, keep);
    this.tokens.length = keep;
    this.starts.length = keep;
    this.defs = this.defs.filter((d) => d.index < keep);
    let offset = cut;
    tail.forEach((token, i) => {
      const entries: Array<{ tag: string; href: string; title: string }> = [];
      collectDefs(token, entries);
      if (entries.length) this.defs.push({ index: keep + i, entries });
      this.tokens.push(token);
      this.starts.push(offset);
      offset += token.raw.length;
    });
    this.source = source;
    this.linksKey = linksKey;
    this.exact = offset === source.length;
  }
}

/** All tokens of a text, the inline ones too, as marked's lex gives them (see IncrementalLexer). */
export function lexMarkdown(text: string): readonly Token[] {
  const lexer = new IncrementalLexer();
  const { tokens } = lexer.lex(text);
  for (const token of tokens) lexer.inline(token);
  return tokens;
}

// ---------------------------------------------------------------------------------------------
// Answer blocks

const rawHtmlMemo = new WeakMap<object, boolean>();

/** Whether a token (its inline text lexed) holds raw HTML anywhere. */
function containsRawHtml(token: Token): boolean {
  const memo = rawHtmlMemo.get(token);
  if (memo !== undefined) return memo;
  const found = token.type === 'html' || tokenLists(token).flat().some(containsRawHtml);
  rawHtmlMemo.set(token, found);
  return found;
}

const codesMemo = new WeakMap<object, readonly ParsedCode[]>();

/** A token's fenced code blocks, as the renderer numbers them (nested ones in lists and quotes too). */
function fencedCodes(token: Token): readonly ParsedCode[] {
  const memo = codesMemo.get(token);
  if (memo) return memo;
  let codes: ParsedCode[] = [];
  if (token.type === 'code') {
    const code = token as Tokens.Code;
    if (code.codeBlockStyle !== 'indented') codes = [{ text: code.text, lang: /^\S*/.exec((code.lang ?? '').trim())![0] }];
  } else for (const child of BLOCK_CONTAINERS(token)) codes = codes.concat(fencedCodes(child));
  codesMemo.set(token, codes);
  return codes;
}

/** The parts of the settings a block's HTML depends on, given what rendering it used. */
function dependencyKey(settings: RenderSettings, start: number, next: number, usesText: boolean): string {
  if (!usesText) return '';
  let key = settings.language;
  if (next === start) return key;
  key += settings.streaming ? '|s' : '|f';
  key += settings.insertionAvailable ? 'a' : 'n';
  for (let i = start; i < next; i += 1) {
    const edit = settings.edits.get(i);
    const insertion = settings.insertion?.index === i ? settings.insertion.state : '';
    key += `|${i}:${settings.copiedIndex === i ? 'c' : ''}:${insertion}:${settings.editorIndex === i ? 'e' : ''}:${edit === undefined ? '-' : `=${edit}`}`;
  }
  return key;
}

const SANITIZE_BATCH_CHARS = 8_192;
/** A block this long takes more than a frame to render and lay out. */
const HEAVY_BLOCK_CHARS = 65_536;

/** Top-level tokens per chunk: the unit the view lays out, and renders only near the view. */
export const CHUNK_TOKENS = 32;

interface CachedBlock {
  token: Token;
  start: number;
  usesText: boolean;
  dependencies: string;
  html: string;
}

/** A run of top-level blocks: rendered, or waiting (until it comes near the view) as its Markdown. */
export interface RenderedChunk {
  /** Sanitized HTML, one entry per block; null while the chunk waits. */
  readonly blocks: readonly string[] | null;
  /** The chunk's Markdown, shown as plain text while it waits. */
  readonly source: string;
  /** The Markdown of its blocks after `blocks` that wait for the next turn (a chunk rendered in parts). */
  readonly rest?: string;
  /** The answer's text that is not lexed yet: it ends the answer and shrinks from its start. */
  readonly unlexed?: true;
  /** Where the text not lexed yet begins in the answer. */
  readonly at?: number;
}

export interface RenderedAnswer {
  chunks: readonly RenderedChunk[];
  /** The blocks of the rendered chunks, in order (one in all when the answer has raw HTML). */
  blocks: readonly string[];
  /** The answer's fenced code blocks by index, as parsed from this answer. */
  codes: readonly ParsedCode[];
  /** False while text is not lexed yet or a wanted chunk still shows older HTML or waits. */
  complete: boolean;
}

/** Which chunks to render (its index, whether it ends the answer, all lexed); the others wait, or keep what they showed. */
export type ChunkWanted = (chunk: number, last: boolean) => boolean;

const ALL_CHUNKS: ChunkWanted = () => true;

interface ShownChunk extends RenderedChunk {
  /** Its end (a token index), and whether its blocks are current for `settings` and tokens before `changedFrom`. */
  to: number;
  current: boolean;
  settings: RenderSettings | null;
}

/**
 * One answer's renderer: keeps the lexed tokens and each block's HTML, so an update renders
 * only the blocks whose Markdown or whose share of the settings changed, and only in the chunks
 * the view wants: a long answer costs what is near the view, not what it holds.
 */
export class AnswerRenderer {
  private readonly lexer = new IncrementalLexer();
  private readonly renderer = new AnswerMarkdownRenderer();
  private cache: Array<CachedBlock | undefined> = [];
  private cacheLinks = '';
  private shown: ShownChunk[] = [];
  private rawBefore: boolean[] = [false];
  /** How many blocks the last update rendered afresh, and how many tokens it looked at; the tests read them. */
  lastRenderedBlocks = 0;
  lastVisitedTokens = 0;

  /** Raw HTML needs a "<": a block without one needs no inline lexing to know it has none. */
  private holdsRawHtml(token: Token): boolean {
    if (!token.raw.includes('<')) return false;
    this.lexer.inline(token);
    return containsRawHtml(token);
  }

  /** Marked's HTML for some tokens, not yet sanitized, and what rendering it used. */
  private parse(tokens: Token[], settings: RenderSettings, start: number): { html: string; pass: RenderPass } {
    for (const token of tokens) this.lexer.inline(token);
    const pass: RenderPass = { settings, counter: start, codes: [], usesText: false };
    this.renderer.pass = pass;
    try {
      return { html: new Parser({ ...MARKED_OPTIONS, renderer: this.renderer }).parse(tokens), pass };
    } finally {
      this.renderer.pass = null;
    }
  }

  /**
   * Renders what changed in the wanted chunks. With a time budget, text not lexed yet and blocks
   * past the budget wait for the next call (a chunk shows what it showed before until all its
   * blocks are current), so a long answer that changes as a whole (its stream ending, a first
   * showing, a large piece arriving at once) is rendered over several calls, not in one long task.
   */
  render(markdown: string, settings: RenderSettings, budgetMs = Infinity, wanted: ChunkWanted = ALL_CHUNKS): RenderedAnswer {
    const started = performance.now();
    // A wanted chunk the last turn left unfinished shares the turn with the lexing (half of the
    // budget each): what is in view is not held up by the text still to lex after it, nor the
    // lexing by a view that keeps wanting new chunks.
    const behind = this.shown.some((chunk, c) => !chunk.current && wanted(c, false));
    const { tokens, linksKey, complete: lexed, rest, restAt } = this.lexer.lex(markdown, started + (behind ? budgetMs / 2 : budgetMs));
    const changedFrom = this.lexer.changedFrom;
    let from = Math.min(changedFrom, this.rawBefore.length - 1);
    if (linksKey !== this.cacheLinks) {
      this.cache = [];
      this.shown = [];
      this.cacheLinks = linksKey;
      from = 0;
    }
    this.rawBefore.length = from + 1;
    for (let i = from; i < tokens.length; i += 1) this.rawBefore.push(this.rawBefore[i]! || this.holdsRawHtml(tokens[i]!));
    const codes: ParsedCode[] = [];
    for (const token of tokens) for (const code of fencedCodes(token)) codes.push(code);
    if (this.rawBefore[tokens.length]) {
      // Raw HTML can open in one block and close in another, so it is sanitized as a whole.
      this.cache = [];
      this.shown = [];
      const { html } = this.parse([...tokens], settings, 0);
      this.lastRenderedBlocks = 1;
      this.lastVisitedTokens = tokens.length;
      const blocks = [sanitizeAnswerHtml(html)];
      return { chunks: [{ blocks, source: markdown }], blocks, codes, complete: lexed };
    }

    const count = Math.ceil(tokens.length / CHUNK_TOKENS);
    const chunks: ShownChunk[] = [];
    let fresh = 0;
    let visited = 0;
    let complete = lexed;
    let counter = 0;
    for (let c = 0; c < count; c += 1) {
      const first = c * CHUNK_TOKENS;
      const end = Math.min(tokens.length, first + CHUNK_TOKENS);
      const start = counter;
      for (let i = first; i < end; i += 1) counter += fencedCodes(tokens[i]!).length;
      const before = this.shown[c];
      const sameTokens = before !== undefined && before.to === end && end <= changedFrom;
      if (sameTokens && before.current && before.settings === settings) {
        chunks.push(before);
        continue;
      }
      const source = sameTokens ? before.source : rawOf(tokens, first, end);
      const waiting: ShownChunk = { blocks: null, source, to: end, current: false, settings: null };
      if (!wanted(c, lexed && c === count - 1)) {
        // Far from the view: what it showed stays while its blocks are the same.
        chunks.push(sameTokens ? stale(before) : waiting);
        continue;
      }
      const spent = fresh > 0 && performance.now() - started > budgetMs;
      const rendered = spent ? { blocks: [], restFrom: first, fresh: 0, visited: 0 } : this.renderChunk(tokens, first, end, start, settings, started, budgetMs, fresh);
      fresh += rendered.fresh;
      visited += rendered.visited;
      if (rendered.restFrom === end) chunks.push({ blocks: sameBlocks(before?.blocks, rendered.blocks), source, to: end, current: true, settings });
      else {
        complete = false;
        // What it showed stays until all its blocks are current; a chunk that showed nothing yet
        // shows the blocks done so far, and the rest as text.
        if (sameTokens && before.blocks) chunks.push(stale(before));
        else if (rendered.blocks.length === 0) chunks.push(waiting);
        else {
          const rest = rawOf(tokens, rendered.restFrom, end);
          chunks.push({ blocks: rendered.blocks, source, rest, to: end, current: false, settings: null });
        }
      }
    }
    this.shown = chunks.slice();
    // Text not lexed yet is in the page too, as text.
    if (rest !== '') chunks.push({ blocks: null, source: rest, unlexed: true, at: restAt, to: tokens.length, current: false, settings: null });
    this.cache.length = tokens.length;
    this.lastRenderedBlocks = fresh;
    this.lastVisitedTokens = visited;
    const blocks: string[] = [];
    for (const chunk of chunks) if (chunk.blocks) for (const html of chunk.blocks) blocks.push(html);
    return { chunks, blocks, codes, complete };
  }

  /** The chunk's blocks, each from the cache when current; null when the budget ran out first. */
  private renderChunk(
    tokens: readonly Token[],
    first: number,
    end: number,
    counterAtStart: number,
    settings: RenderSettings,
    started: number,
    budgetMs: number,
    freshBefore: number,
  ): { blocks: string[]; restFrom: number; fresh: number; visited: number } {
    let fresh = 0;
    let visited = 0;
    let counter = counterAtStart;
    let restFrom = end;
    // New blocks are sanitized a batch at a time: one pass costs less than one per block, and a
    // bounded batch keeps the time budget honest.
    let batch: CachedBlock[] = [];
    let batchLength = 0;
    const sanitizeBatch = () => {
      sanitizeAnswerBlocks(batch.map((block) => block.html)).forEach((html, i) => {
        batch[i]!.html = html;
      });
      batch = [];
      batchLength = 0;
    };
    for (let i = first; i < end; i += 1) {
      const token = tokens[i]!;
      const next = counter + fencedCodes(token).length;
      if (token.type === 'space' || token.type === 'def') continue;
      visited += 1;
      const block = this.cache[i];
      const sameToken =
        block !== undefined && block.start === counter && (block.token === token || (block.token.type === token.type && block.token.raw === token.raw));
      if (!(sameToken && block.dependencies === dependencyKey(settings, counter, next, block.usesText))) {
        // A heavy block waits for a turn of its own when the budget is spent (the lexing of a
        // long answer spends it): what is in view shows as text first.
        const heavy = token.raw.length > HEAVY_BLOCK_CHARS;
        if ((freshBefore + fresh > 0 || heavy) && performance.now() - started > budgetMs) {
          restFrom = i;
          break;
        }
        const { html, pass } = this.parse([token], settings, counter);
        const made: CachedBlock = { token, start: counter, usesText: pass.usesText, dependencies: dependencyKey(settings, counter, next, pass.usesText), html };
        this.cache[i] = made;
        fresh += 1;
        batch.push(made);
        batchLength += html.length;
        if (batchLength >= SANITIZE_BATCH_CHARS) sanitizeBatch();
      }
      counter = next;
    }
    sanitizeBatch();
    const blocks: string[] = [];
    for (let i = first; i < restFrom; i += 1) {
      const html = this.cache[i]?.html;
      const type = tokens[i]!.type;
      if (type !== 'space' && type !== 'def' && html) blocks.push(html);
    }
    return { blocks, restFrom, fresh, visited };
  }
}

/** A chunk as shown before, no longer taken as current. */
function stale(chunk: ShownChunk): ShownChunk {
  return chunk.current ? { ...chunk, current: false } : chunk;
}

/** The earlier array when it holds the same blocks, so the view need not render the chunk again. */
function sameBlocks(earlier: readonly string[] | null | undefined, blocks: string[]): readonly string[] {
  return earlier && earlier.length === blocks.length && earlier.every((html, i) => html === blocks[i]) ? earlier : blocks;
}
