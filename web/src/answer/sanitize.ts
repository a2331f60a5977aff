// The sanitizers of rendered Markdown: one for what the answer views show, one for the HTML
// fragment that goes with an insertion. Created on first use, for the window of the page.
import createDOMPurify, { type DOMPurify } from 'dompurify';

const ANSWER_CONFIG = {
  FORBID_TAGS: ['form', 'input', 'textarea', 'select', 'option', 'iframe', 'object', 'embed', 'audio', 'video', 'style', 'link', 'meta', 'base', 'template'],
  FORBID_ATTR: ['style'],
  ADD_ATTR: [
    'data-code-action',
    'data-code-index',
    'data-code-block',
    'data-code-editable',
    'data-code-lang',
    'data-apply-state',
    'data-inline-code',
    'aria-label',
    'aria-hidden',
    'title',
  ],
};

const INSERTION_CONFIG = {
  ALLOWED_TAGS: ['p', 'br', 'strong', 'b', 'em', 'i', 'u', 's', 'del', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'blockquote', 'pre', 'code', 'hr', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'a'],
  ALLOWED_ATTR: ['href'],
  FORBID_ATTR: ['style'],
  // The purifier lets data-* and aria-* through whatever ALLOWED_ATTR says; the fragment goes to
  // another program's document, which gets nothing of the answer's raw HTML but links.
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
};

// The click handler acts on these attributes, so only elements the renderer made may carry
// them: raw HTML in an answer could otherwise dress up a button as a code block's own.
const CONTROL_ATTRIBUTE = /^data-(?:code|apply-state$|inline-code$)/i;
const OWN_ATTRIBUTE = 'data-answer-own';

function randomToken(): string {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Unknowable to an answer's author: it lives only in this page's memory.
const ownToken = randomToken();

/** The attribute that marks an element the renderer made itself; removed while sanitizing. */
export const OWN_MARK = `${OWN_ATTRIBUTE}="${ownToken}"`;

let answerPurifier: DOMPurify | null = null;
let blockPurifier: DOMPurify | null = null;
let insertionPurifier: DOMPurify | null = null;

function stripForeignControls(node: Node): void {
  if (node.nodeType !== 1) return;
  const element = node as Element;
  const own = element.getAttribute(OWN_ATTRIBUTE) === ownToken;
  element.removeAttribute(OWN_ATTRIBUTE);
  if (own) return;
  for (const name of element.getAttributeNames()) {
    if (CONTROL_ATTRIBUTE.test(name)) element.removeAttribute(name);
  }
}

// Raw HTML keeps only sources of the page's own (data: pictures or blob:), so an answer cannot
// make the page fetch from elsewhere: not through a picture's src, nor a picture element's
// srcset, a table's background or an SVG image's href. An href stays a link's alone (a click on
// it goes through the link handler); elsewhere it may point only inside the document.
const OWN_SOURCE = /^(?:data:image\/|blob:)/i;
const SOURCE_ATTRIBUTES = ['src', 'poster'];
const REFERENCE_ATTRIBUTES = ['href', 'xlink:href'];

function dropRemoteSources(node: Node): void {
  if (node.nodeType !== 1) return;
  const element = node as Element;
  element.removeAttribute('srcset');
  element.removeAttribute('background');
  for (const name of SOURCE_ATTRIBUTES) {
    if (!OWN_SOURCE.test(element.getAttribute(name)?.trim() ?? '')) element.removeAttribute(name);
  }
  if (element.localName === 'a') return;
  for (const name of REFERENCE_ATTRIBUTES) {
    const value = element.getAttribute(name)?.trim();
    if (value !== undefined && !value.startsWith('#') && !OWN_SOURCE.test(value)) element.removeAttribute(name);
  }
}

// The configuration is set once per instance rather than parsed again on every call.
function answerInstance(config: Record<string, unknown>): DOMPurify {
  const purifier = createDOMPurify(window);
  purifier.setConfig(config);
  purifier.addHook('beforeSanitizeAttributes', stripForeignControls);
  purifier.addHook('afterSanitizeAttributes', dropRemoteSources);
  return purifier;
}

export function sanitizeAnswerHtml(html: string): string {
  answerPurifier ??= answerInstance(ANSWER_CONFIG);
  return answerPurifier.sanitize(html);
}

/**
 * Sanitizes several pieces of renderer-made HTML in one pass. Each piece is balanced markup
 * (raw HTML from the answer goes through `sanitizeAnswerHtml` as a whole), so each keeps to the
 * wrapper it is parsed in.
 */
export function sanitizeAnswerBlocks(pieces: readonly string[]): string[] {
  if (pieces.length === 0) return [];
  if (pieces.length === 1) return [sanitizeAnswerHtml(pieces[0]!)];
  blockPurifier ??= answerInstance({ ...ANSWER_CONFIG, RETURN_DOM_FRAGMENT: true });
  const fragment = blockPurifier.sanitize(pieces.map((piece) => `<div>${piece}</div>`).join('')) as unknown as DocumentFragment;
  const wrappers = Array.from(fragment.children);
  if (wrappers.length !== pieces.length) return pieces.map(sanitizeAnswerHtml);
  return wrappers.map((wrapper) => wrapper.innerHTML);
}

export function sanitizeInsertionHtml(html: string): string {
  insertionPurifier ??= createDOMPurify(window);
  return insertionPurifier.sanitize(html, INSERTION_CONFIG);
}
