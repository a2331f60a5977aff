import { readFileSync, writeFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { ContextItem } from '../ingestion/contextItems';
import { exportChatMarkdown } from './chatExport';
import type { ChatMessage } from './chatMessage';

const DATE = new Date('2026-03-04T10:20:30.000Z');

// Relative to web/, where the tests run; UPDATE_GOLDEN=1 writes them anew after a deliberate change.
function golden(name: string, markdown: string): void {
  const path = `test-support/fixtures/${name}.golden.md`;
  if (process.env.UPDATE_GOLDEN === '1') writeFileSync(path, markdown);
  expect(markdown).toBe(readFileSync(path, 'utf8'));
}

const image = (name: string, data: string): ContextItem => ({ id: `ctx-${name}`, kind: 'image', name, dataUrl: `data:image/png;base64,${data}` });

describe('exportChatMarkdown', () => {
  it('writes the context of each question, pictures as numbered assets, errors and text answers in fences', () => {
    const messages: ChatMessage[] = [
      {
        id: 'm-1',
        role: 'user',
        content: 'Was zeigen die Bilder?',
        context: [
          { id: 'ctx-t', kind: 'text', source: 'Selection', text: 'markierter Text', truncated: false },
          image('shot.png', 'AAAA'),
          { id: 'ctx-d', kind: 'document', name: 'scan.pdf', size: 9, truncated: false, contentSha256: 'x', pages: [{ name: 'scan-1.png', dataUrl: 'data:image/png;base64,BBBB' }] },
          { id: 'ctx-f', kind: 'file', name: 'notes.txt', size: 5000, text: 'n'.repeat(4100), truncated: false },
          { id: 'ctx-r', kind: 'rejected', name: 'setup.exe', reason: 'Executable files are not supported.' },
        ],
      },
      { id: 'm-2', role: 'assistant', content: 'Zwei Bilder.' },
      { id: 'm-3', role: 'user', content: 'Verbessern', action: 'improve', actionOutput: 'text' },
      { id: 'm-4', role: 'assistant', content: 'Code: ```js``` und ````', actionOutput: 'text' },
      { id: 'm-5', role: 'user', content: 'Noch einmal' },
      { id: 'm-6', role: 'assistant', content: '', error: { message: 'The request timed out.', retryable: true } },
    ];
    const result = exportChatMarkdown(DATE, [], messages, 'Bilder');
    golden('chat-export-context', result.markdown);
    expect(result.assets).toEqual([
      { path: 'assets/context-1.png', base64: 'AAAA' },
      { path: 'assets/context-2.png', base64: 'BBBB' },
    ]);
  });

  it('names the default context kind only when no question has its own', () => {
    const messages: ChatMessage[] = [
      { id: 'm-1', role: 'user', content: 'Frage' },
      { id: 'm-2', role: 'assistant', content: 'Antwort' },
    ];
    const result = exportChatMarkdown(DATE, [image('a.png', 'CCCC')], messages);
    golden('chat-export-default', result.markdown);
    expect(result.assets).toEqual([{ path: 'assets/context-1.png', base64: 'CCCC' }]);
    const own = exportChatMarkdown(DATE, [image('a.png', 'CCCC')], [{ ...messages[0]!, context: [image('b.png', 'DDDD')] }]);
    expect(own.markdown).toContain('context: none');
    expect(own.assets.map((a) => a.base64)).toEqual(['DDDD']);
  });

  it('removes citation markers from answers only', () => {
    const messages: ChatMessage[] = [
      { id: 'm-1', role: 'user', content: 'Quelle [cite: 1]?' },
      { id: 'm-2', role: 'assistant', content: 'Ja\uE200cite\uE202turn0search1\uE201.' },
    ];
    const { markdown } = exportChatMarkdown(DATE, [], messages);
    expect(markdown).toContain('Quelle [cite: 1]?\n');
    expect(markdown).toContain('\nJa.\n');
  });
});
