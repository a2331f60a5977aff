// Markdown of answers and reasoning to sanitized HTML: marked with our renderer rules, and the
// per-block cache that lets a streaming answer re-render only its last, growing block.
import { Lexer, Parser, Renderer, Tokenizer, type MarkedOptions, type Token, type Tokens } from 'marked';
import { escapeHtml, fenceClosed, highlightCached, languageKey, languageLabel } from './highlight';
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
  const lines = highlightCached(text, lang, edited !== undefined || fenceClosed(token.raw));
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

class AnswerMarkdownRenderer extends Renderer {
  pass: RenderPass | null = null;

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
  private tokens: Token[] = [];
  private starts: number[] = [];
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
  lex(input: string, deadline = Infinity): { tokens: readonly Token[]; linksKey: string; complete: boolean } {
    const source = input.includes('\r') ? input.replace(/\r\n|\r/g, '\n') : input;
    this.changedFrom = this.tokens.length;
    if (source === this.source && this.tokens.length > 0) return { tokens: this.tokens, linksKey: this.linksKey, complete: true };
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
    return { tokens: this.tokens, linksKey: this.linksKey, complete: from >= source.length };
  }

  private lexAll(source: string): void {
    const lexer = markdownLexer();
    const tokens = lexer.lex(source);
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
    const tail = lexer.lex(source.slice(cut));
    const linksKey = JSON.stringify(lexer.tokens.links);
    // A new or changed reference definition can turn earlier text into links.
    if (linksKey !== this.linksKey) return false;
    this.adopt(source, first, tail, cut, linksKey);
    this.lastLexedLength = source.length - cut;
    return true;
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

// ---------------------------------------------------------------------------------------------
// Answer blocks

const rawHtmlMemo = new WeakMap<object, boolean>();

function containsRawHtml(token: Token): boolean {
  const memo = rawHtmlMemo.get(token);
  if (memo !== undefined) return memo;
  let found = token.type === 'html';
  if (!found) {
    const children: Token[] = [];
    if ('tokens' in token && Array.isArray(token.tokens)) children.push(...(token.tokens as Token[]));
    if (token.type === 'list') children.push(...(token as Tokens.List).items);
    if (token.type === 'table') {
      const table = token as Tokens.Table;
      for (const cell of table.header) children.push(...cell.tokens);
      for (const row of table.rows) for (const cell of row) children.push(...cell.tokens);
    }
    found = children.some(containsRawHtml);
  }
  rawHtmlMemo.set(token, found);
  return found;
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

interface CachedBlock {
  token: Token;
  start: number;
  next: number;
  usesText: boolean;
  dependencies: string;
  html: string;
  codes: ParsedCode[];
}

export interface RenderedAnswer {
  /** Sanitized HTML, one entry per top-level block (one in all when the answer has raw HTML). */
  blocks: readonly string[];
  /** The answer's fenced code blocks by index, as parsed from this answer. */
  codes: readonly ParsedCode[];
  /** False when the time budget ran out: some blocks are missing or show their previous HTML. */
  complete: boolean;
}

/**
 * One answer's renderer: keeps the lexed tokens and each block's HTML, so an update renders
 * only the blocks whose Markdown or whose share of the settings changed.
 */
export class AnswerRenderer {
  private readonly lexer = new IncrementalLexer();
  private readonly renderer = new AnswerMarkdownRenderer();
  private cache: Array<CachedBlock | undefined> = [];
  private cacheLinks = '';
  /**
   * The last result and where each token's part of it begins: the tokens before `done` all show
   * their current HTML, the blocks of token i begin at `blocksAt[i]` of `blocks` (its code blocks
   * at `codesAt[i]`, its code-block counter is `countersAt[i]`), and `rawBefore[i]` tells whether
   * raw HTML comes before token i. An update starts its work at `done` (or at the first token
   * the lexer changed), and once its budget is spent it shows the rest as the last result did,
   * so a turn costs what it renders, not what the answer holds.
   */
  private done = 0;
  private doneFor: RenderSettings | null = null;
  private blocks: readonly string[] = [];
  private codes: readonly ParsedCode[] = [];
  private blocksAt: readonly number[] = [0];
  private codesAt: readonly number[] = [0];
  private countersAt: readonly number[] = [0];
  /** How many tokens the last result covers (all of them unless its budget ran out on a new one). */
  private covered = 0;
  private rawBefore: boolean[] = [false];
  /** How many blocks the last update rendered afresh, and how many tokens it looked at; the tests read them. */
  lastRenderedBlocks = 0;
  lastVisitedTokens = 0;

  /** Marked's HTML for some tokens, not yet sanitized, and what rendering it used. */
  private parse(tokens: Token[], settings: RenderSettings, start: number): { html: string; pass: RenderPass } {
    const pass: RenderPass = { settings, counter: start, codes: [], usesText: false };
    this.renderer.pass = pass;
    try {
      return { html: new Parser({ ...MARKED_OPTIONS, renderer: this.renderer }).parse(tokens), pass };
    } finally {
      this.renderer.pass = null;
    }
  }

  /**
   * Renders what changed. With a time budget, text not lexed yet and blocks past the budget keep
   * their previous HTML or wait for the next call, so a long answer that changes as a whole (its
   * stream ending, a first showing, a large piece arriving at once) is rendered over several
   * calls rather than in one long task.
   */
  render(markdown: string, settings: RenderSettings, budgetMs = Infinity): RenderedAnswer {
    const started = performance.now();
    const { tokens, linksKey, complete: lexed } = this.lexer.lex(markdown, started + budgetMs);
    let from = Math.min(this.lexer.changedFrom, this.rawBefore.length - 1);
    if (linksKey !== this.cacheLinks) {
      this.cache = [];
      this.cacheLinks = linksKey;
      from = 0;
    }
    this.rawBefore.length = from + 1;
    for (let i = from; i < tokens.length; i += 1) this.rawBefore.push(this.rawBefore[i]! || containsRawHtml(tokens[i]!));
    if (this.rawBefore[tokens.length]) {
      // Raw HTML can open in one block and close in another, so it is sanitized as a whole.
      this.cache = [];
      this.doneFor = null;
      this.covered = 0;
      const { html, pass } = this.parse([...tokens], settings, 0);
      this.lastRenderedBlocks = 1;
      this.lastVisitedTokens = tokens.length;
      return { blocks: [sanitizeAnswerHtml(html)], codes: pass.codes, complete: lexed };
    }

    const start = settings === this.doneFor ? Math.min(from, this.done) : 0;
    const unchanged = this.lexer.changedFrom === tokens.length && this.covered === tokens.length;
    const blocks = this.blocks.slice(0, this.blocksAt[start]);
    const codes = this.codes.slice(0, this.codesAt[start]);
    const blocksAt = this.blocksAt.slice(0, start);
    const codesAt = this.codesAt.slice(0, start);
    const countersAt = this.countersAt.slice(0, start);
    let fresh = 0;
    // New blocks wait here and are sanitized a batch at a time: one pass costs less than one
    // per block, and a bounded batch keeps the time budget honest.
    let batch: CachedBlock[] = [];
    let batchLength = 0;
    const sanitizeBatch = () => {
      sanitizeAnswerBlocks(batch.map((block) => block.html)).forEach((html, i) => {
        batch[i]!.html = html;
      });
      batch = [];
      batchLength = 0;
    };
    // Every token looked at, with its block when it has one; counted into the result once the
    // last batch is sanitized.
    const visited: Array<{ counter: number; block: CachedBlock | null }> = [];
    let counter = this.countersAt[start]!;
    let complete = lexed;
    let done = start;
    let i = start;
    let rest = false;
    for (; i < tokens.length; i += 1) {
      const token = tokens[i]!;
      if (token.type === 'space' || token.type === 'def') {
        visited.push({ counter, block: null });
        if (done === i) done = i + 1;
        continue;
      }
      let block = this.cache[i];
      const sameToken =
        block !== undefined &&
        block.start === counter &&
        (block.token === token || (block.token.type === token.type && block.token.raw === token.raw));
      let current = sameToken && block!.dependencies === dependencyKey(settings, counter, block!.next, block!.usesText);
      if (!current && fresh > 0 && performance.now() - started > budgetMs) {
        complete = false;
        // The rest shows what the last result showed, which covers the same tokens.
        rest = unchanged;
        if (rest || !sameToken) break;
      } else if (!current) {
        const { html, pass } = this.parse([token], settings, counter);
        block = {
          token,
          start: counter,
          next: pass.counter,
          usesText: pass.usesText,
          dependencies: dependencyKey(settings, counter, pass.counter, pass.usesText),
          html,
          codes: pass.codes,
        };
        this.cache[i] = block;
        current = true;
        fresh += 1;
        batch.push(block);
        batchLength += html.length;
        if (batchLength >= SANITIZE_BATCH_CHARS) sanitizeBatch();
      }
      if (current && done === i) done = i + 1;
      visited.push({ counter, block: block! });
      counter = block!.next;
    }
    sanitizeBatch();
    for (const { counter: before, block } of visited) {
      blocksAt.push(blocks.length);
      codesAt.push(codes.length);
      countersAt.push(before);
      if (!block) continue;
      if (block.html !== '') blocks.push(block.html);
      for (const code of block.codes) codes.push(code);
    }
    if (rest) {
      const blockShift = blocks.length - this.blocksAt[i]!;
      const codeShift = codes.length - this.codesAt[i]!;
      for (let k = i; k <= tokens.length; k += 1) {
        blocksAt.push(this.blocksAt[k]! + blockShift);
        codesAt.push(this.codesAt[k]! + codeShift);
        countersAt.push(this.countersAt[k]!);
      }
      for (let k = this.blocksAt[i]!; k < this.blocks.length; k += 1) blocks.push(this.blocks[k]!);
      for (let k = this.codesAt[i]!; k < this.codes.length; k += 1) codes.push(this.codes[k]!);
      i = tokens.length;
    } else {
      blocksAt.push(blocks.length);
      codesAt.push(codes.length);
      countersAt.push(counter);
    }
    this.blocks = blocks;
    this.codes = codes;
    this.blocksAt = blocksAt;
    this.codesAt = codesAt;
    this.countersAt = countersAt;
    this.covered = i;
    this.done = done;
    this.doneFor = settings;
    this.lastRenderedBlocks = fresh;
    this.lastVisitedTokens = visited.length;
    return { blocks, codes, complete };
  }



}
