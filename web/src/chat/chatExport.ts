// A chat as one Markdown text, with its pictures as separate PNG assets, for copying a chat.
import { removeCitationMarkers } from '../answer/citations';
import type { ContextItem } from '../ingestion/contextItems';
import type { ChatMessage } from './chatMessage';
import { firstChars } from '../text/characters';

export interface ExportAsset {
  path: string;
  base64: string;
}

export interface ChatExport {
  markdown: string;
  assets: ExportAsset[];
}

const EXCERPT = 4000;

/** A fence longer than any backtick run inside the text, at least three. */
function fenceFor(text: string): string {
  const longest = Math.max(0, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
  return '`'.repeat(Math.max(3, longest + 1));
}

const base64Of = (dataUrl: string) => {
  const comma = dataUrl.indexOf(',');
  return comma < 0 ? '' : dataUrl.slice(comma + 1);
};

export function exportChatMarkdown(date: Date, defaultContext: readonly ContextItem[], messages: readonly ChatMessage[], title?: string): ChatExport {
  const assets: ExportAsset[] = [];
  const lines: string[] = [];
  const picture = (label: string, dataUrl: string) => {
    const path = `assets/context-${assets.length + 1}.png`;
    assets.push({ path, base64: base64Of(dataUrl) });
    lines.push(`![${label}](${path})`, '');
  };
  const fenced = (text: string, language = '') => {
    const fence = fenceFor(text);
    lines.push(`${fence}${language}`, text, fence, '');
  };
  const item = (entry: ContextItem) => {
    switch (entry.kind) {
      case 'text':
        fenced(entry.text);
        break;
      case 'file':
        lines.push(`**${entry.name}**`, '');
        fenced(firstChars(entry.text, EXCERPT));
        break;
      case 'image':
        if (entry.sendAsText && entry.text) {
          lines.push(`**${entry.name}**`, '');
          fenced(firstChars(entry.text, EXCERPT));
        } else picture('Context', entry.dataUrl);
        break;
      case 'document':
        for (const page of entry.pages) picture(page.name, page.dataUrl);
        break;
      case 'rejected':
        lines.push(`_${entry.name}: ${entry.reason}_`, '');
        break;
    }
  };

  const ownContext = messages.some((m) => (m.context ?? []).length > 0);
  const useDefault = !ownContext && defaultContext.length > 0;
  lines.push('---', `date: ${date.toISOString()}`);
  if (title) lines.push(`title: ${title}`);
  lines.push(`context: ${useDefault ? defaultContext[0]!.kind : 'none'}`, '---', '');
  if (title) lines.push(`# ${title}`, '');
  if (useDefault) {
    lines.push('## Context', '');
    defaultContext.forEach(item);
  }
  for (const message of messages) {
    if (message.role === 'user' && (message.context ?? []).length > 0) {
      lines.push('### Context for this question', '');
      message.context!.forEach(item);
    }
    lines.push(message.role === 'user' ? '## User' : '## Ruva DI', '');
    if (message.error) lines.push(`_Error: ${message.error.message}_`, '');
    else if (message.role === 'assistant' && message.actionOutput === 'text') fenced(message.content, 'text');
    else lines.push(message.role === 'assistant' ? removeCitationMarkers(message.content) : message.content, '');
  }
  return { markdown: lines.join('\n'), assets };
}
