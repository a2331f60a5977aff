// An answer as plain text, for its copy button: the Markdown flattened to its readable text.
import type { Token, Tokens } from 'marked';
import type { ChatMessage } from '../chat/chatMessage';
import { removeCitationMarkers } from './citations';
import { lexMarkdown } from './markdown';

const stripTags = (html: string) => html.replace(/<[^>]*>/g, '');

function inlineText(tokens: readonly Token[] | undefined): string {
  let out = '';
  for (const token of tokens ?? []) {
    switch (token.type) {
      case 'html':
        out += stripTags(token.raw);
        break;
      case 'image':
        out += (token as Tokens.Image).text;
        break;
      case 'br':
        out += '\n';
        break;
      case 'codespan':
      case 'escape':
        out += (token as Tokens.Codespan).text;
        break;
      case 'checkbox':
        break;
      default:
        out += 'tokens' in token && token.tokens ? inlineText(token.tokens as Token[]) : 'text' in token ? String(token.text) : '';
    }
  }
  return out;
}

function blockText(tokens: readonly Token[]): string {
  let out = '';
  for (const token of tokens) {
    switch (token.type) {
      case 'heading':
      case 'paragraph':
        out += `${inlineText((token as Tokens.Paragraph).tokens)}\n\n`;
        break;
      case 'text':
        // A tight list item's text, or loose text at block level.
        out += `${'tokens' in token && token.tokens ? inlineText(token.tokens as Token[]) : (token as Tokens.Text).text}\n`;
        break;
      case 'code':
        out += `${(token as Tokens.Code).text}\n\n`;
        break;
      case 'blockquote':
        out += blockText((token as Tokens.Blockquote).tokens);
        break;
      case 'list':
        for (const item of (token as Tokens.List).items) {
          out += `${blockText(item.tokens).trim().replace(/\n{2,}/g, '\n')}\n`;
        }
        out += '\n';
        break;
      case 'table': {
        const table = token as Tokens.Table;
        const row = (cells: readonly Tokens.TableCell[]) => cells.map((cell) => inlineText(cell.tokens)).join(' | ');
        out += `${[row(table.header), ...table.rows.map(row)].join('\n')}\n\n`;
        break;
      }
      case 'hr':
        out += '\n';
        break;
      case 'html':
        out += stripTags(token.raw);
        break;
      case 'space':
      case 'def':
        break;
      default:
        out += 'tokens' in token && token.tokens ? inlineText(token.tokens as Token[]) : '';
    }
  }
  return out;
}

/** Markdown stripped by rules, for when it cannot be tokenized. */
export function stripMarkdown(text: string): string {
  return text
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/<[^>]*>/g, '')
    .replace(/^[ \t]*#{1,6}[ \t]+/gm, '')
    .replace(/^[ \t]*(?:[-*+]|\d+[.)])[ \t]+/gm, '')
    .replace(/(?<!\\)(\*\*|__)(.+?)(?<!\\)\1/g, '$2')
    .replace(/(?<!\\)(\*|_)(.+?)(?<!\\)\1/g, '$2')
    .replace(/~~(.+?)~~/g, '$1')
    // Last, so an escaped marker stays as the character it stands for.
    .replace(/\\([\\`*_{}[\]()#+\-.!|~>])/g, '$1');
}

export function markdownToPlainText(
  markdown: string,
  lex: (text: string) => readonly Token[] = (text) => lexMarkdown(text),
): string {
  let text: string;
  try {
    text = blockText(lex(markdown));
  } catch {
    text = stripMarkdown(markdown);
  }
  return text
    .replace(/\r\n?/g, '\n')
    .replace(/[ \t]+\n/g, '\n')
    .replace(/[ \t]+$/, '')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

/** The text the answer's copy button writes. */
export function answerPlainText(message: Pick<ChatMessage, 'content' | 'error' | 'actionOutput'>): string {
  if (message.actionOutput === 'text') return message.content;
  const content = message.content || (message.error ? `Error: ${message.error.message}` : '');
  return markdownToPlainText(removeCitationMarkers(content));
}
