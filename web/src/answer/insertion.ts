// The HTML that goes with an inserted text, so rich-text targets keep a Markdown text's form.
import { Parser } from 'marked';
import { lexMarkdown, MARKED_OPTIONS } from './markdown';
import { sanitizeInsertionHtml } from './sanitize';

const MARKDOWN_LANGUAGES = new Set(['', 'text', 'txt', 'plain', 'plaintext', 'markdown', 'md']);

/** The HTML fragment sent with an insertion, or undefined when plain text says it all. */
export function insertionHtml(text: string, language: string): string | undefined {
  if (!MARKDOWN_LANGUAGES.has(language.trim().toLowerCase())) return undefined;
  const html = sanitizeInsertionHtml(Parser.parse([...lexMarkdown(text)], MARKED_OPTIONS)).trim();
  if (html === '') return undefined;
  // An inert template: nothing in it loads or runs.
  const container = document.createElement('template');
  container.innerHTML = html;
  const root = container.content;
  const only = root.children.length === 1 && root.childNodes.length === 1 ? root.firstElementChild : null;
  if (only?.tagName === 'P' && only.querySelector('*') === null) return undefined;
  return html;
}
