// @vitest-environment node
import { REFUSAL_RETRY_LATER } from '../bridge/host';
import { beforeEach, describe, expect, it } from 'vitest';
import { useEngineHost } from '../../test-support/harness';
import { SessionScripts } from '../../test-support/sessionScripts';
import type { ContextItem } from '../ingestion/contextItems';
import type { ChatMessage } from './chatMessage';
import { ATTACHMENT_BASE64_LIMIT, fromStoredMessages, toStoredMessage } from './storedMessages';

const { backend } = useEngineHost();
beforeEach(() => {
  // A store that takes attachments up to its limit.
  new SessionScripts(backend);
});

const small = 'data:image/png;base64,iVBORw0KGgo=';
const over = `data:image/png;base64,${'A'.repeat(ATTACHMENT_BASE64_LIMIT + 4)}`;
const question = (context: ContextItem[]): ChatMessage => ({ id: 'm-1', role: 'user', content: 'Sieh', context }) as ChatMessage;
const entries = (json: string) => JSON.parse(json) as Record<string, unknown>[];

describe('an attachment the store cannot take', () => {
  // Every kind of context item that is stored as an attachment, one of them too large.
  it.each<[string, ContextItem, string[], (e: Record<string, unknown>[]) => void]>([
    ['an image', { id: 'ctx-1', kind: 'image', name: 'scan.png', dataUrl: over, size: 1 }, ['scan.png'], (e) => expect(e).toEqual([{ id: 'ctx-1', kind: 'rejected', name: 'scan.png', reason: 'nicht gespeichert' }])],
    [
      'one page of a document',
      { id: 'ctx-2', kind: 'document', name: 'a.pdf', size: 1, truncated: false, contentSha256: 'c'.repeat(64), pages: [{ name: 'page-1.png', dataUrl: small }, { name: 'page-2.png', dataUrl: over }] },
      ['page-2.png'],
      (e) => {
        expect(e[0]).toMatchObject({ kind: 'document', pages: [{ name: 'page-1.png', attachmentSha256: expect.stringMatching(/^[0-9a-f]{64}$/) }] });
        expect(e[1]).toEqual({ id: 'ctx-2-page-2', kind: 'rejected', name: 'page-2.png', reason: 'nicht gespeichert' });
      },
    ],
    ['a file', { id: 'ctx-3', kind: 'file', name: 'gross.txt', size: 1, text: 'x'.repeat(6_300_000), truncated: false }, ['gross.txt'], (e) => expect(e).toEqual([{ id: 'ctx-3', kind: 'rejected', name: 'gross.txt', reason: 'nicht gespeichert' }])],
  ])('%s: left out, with its name and the note in its place, the rest stored', async (_name, item, leftOut, check) => {
    const keep: ContextItem = { id: 'ctx-9', kind: 'image', name: 'klein.png', dataUrl: small };
    const stored = await toStoredMessage(question([item, keep]), new Date(), 'nicht gespeichert');
    expect(stored.leftOut).toEqual(leftOut);
    const context = entries(stored.message.contextJson);
    check(context.slice(0, -1));
    expect(context.at(-1)).toMatchObject({ id: 'ctx-9', attachmentSha256: stored.message.attachments.at(-1)!.sha256 });
    // Loaded again, the note shows as a card with the name and the reason.
    const [loaded] = fromStoredMessages([stored.message]);
    expect(loaded!.context!.filter((c) => c.kind === 'rejected').map((c) => c.kind === 'rejected' && `${c.name}: ${c.reason}`)).toEqual(leftOut.map((n) => `${n}: nicht gespeichert`));
  });

  it('leaves out an attachment the store refuses for good; one it may take later fails the write', async () => {
    const item: ContextItem = { id: 'ctx-1', kind: 'image', name: 'scan.png', dataUrl: small };
    for (const refusal of ['Attachment too large (9 MB base64). Maximum supported size is 8 MB.', 'Invalid attachment name.']) {
      backend.fail('store_attachment', refusal);
      expect((await toStoredMessage(question([item]), new Date(), 'nicht gespeichert')).leftOut).toEqual(['scan.png']);
    }
    backend.fail('store_attachment', 'No space left on device (os error 28)', REFUSAL_RETRY_LATER);
    await expect(toStoredMessage(question([item]), new Date())).rejects.toThrow('No space left on device');
  });
});
