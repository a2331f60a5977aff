import { describe, expect, it } from 'vitest';
import { storedMessage } from '../fake/sessionHistory';
import type { StoredMessage } from './storedMessages';
import { cutToJsonBytes, jsonBytes, splitTurn } from './turnLimit';

const body = (text: string) => jsonBytes(text) - 2;
// What a text takes inside a JSON text that is itself a JSON string: less both quotes, each escaped.
const nestedBody = (text: string) => jsonBytes(JSON.stringify(text)) - 6;

describe('cutting a text to a JSON size', () => {
  // Each text's characters take different room once escaped, once or twice: the cut must count what the store counts.
  it.each<[string, string]>([
    ['plain', 'abcdefghij'.repeat(10)],
    ['quotes and reverse solidi', '"\\'.repeat(50)],
    ['short and long control escapes', '\n\u0001\t\u001f'.repeat(30)],
    ['two- and three-byte characters', 'äö€'.repeat(40)],
    ['surrogate pairs', '\u{1F600}'.repeat(40)],
    ['a lone surrogate', `ab${'\uD83D'}cd`.repeat(30)],
  ])('%s: the longest start that fits, whole characters only, one or two strings deep', (_name, text) => {
    for (const [depth, size] of [[1, body], [2, nestedBody]] as const) {
      for (const budget of [0, 1, 7, 33, 100]) {
        const cut = cutToJsonBytes(text, budget, depth);
        expect(text.startsWith(cut)).toBe(true);
        expect(size(cut)).toBeLessThanOrEqual(budget);
        const next = [...text.slice(cut.length)][0];
        if (next !== undefined) expect(size(cut + next)).toBeGreaterThan(budget);
        if (/[\uD800-\uDBFF]$/.test(cut)) expect(text.charAt(cut.length)).not.toMatch(/[\uDC00-\uDFFF]/);
      }
    }
  });
});

const LIMIT = 40_000;
const MARK = 'MARK';
const suffix = `\n\n${MARK}`;

function message(id: string, change: Partial<StoredMessage> = {}): StoredMessage {
  return {
    ...storedMessage(id, 'user', `Frage ${id}`, '2026-12-17T06:00:00.000Z'),
    attachments: [{ sha256: 'a'.repeat(64), name: 'bild.png', mime: 'image/png', size: 7 }],
    ...change,
  };
}

function turn(newMessages: StoredMessage[]) {
  return { sessionId: 'session-1', title: 'Titel', titleKind: 'provisional', startedAt: 's', updatedAt: 'u', slot: 'quick', model: 'm', newMessages, visiblePath: newMessages.map((m) => m.id), branches: [] };
}

// Quotes, reverse solidi, line breaks and emoji: each takes more room the deeper it sits.
const log = (n: number) => `{"level":"info","path":"C:\\\\logs\\\\x","msg":"line ${'\u{1F600}'.repeat(3)}"}\n`.repeat(n);

// Where a text sits in a message, how to put a long one there and how to read it back.
interface Place {
  put(text: string): Partial<StoredMessage>;
  read(m: StoredMessage): string[];
}
const field = (name: 'content' | 'reasoning' | 'displayContent' | 'searchNote'): Place => ({
  put: (text) => ({ [name]: text }),
  read: (m) => [m[name] as string],
});
const inside = (name: 'contextJson' | 'errorJson' | 'sourcesJson' | 'activityJson', make: (text: string) => unknown, texts: (v: never) => string[]): Place => ({
  put: (text) => ({ [name]: JSON.stringify(make(text)) }),
  read: (m) => texts(JSON.parse(m[name] as string) as never),
});

describe('splitting a turn into writes the store takes', () => {
  // Every text a message carries, alone too large for one write.
  it.each<[string, Place]>([
    ['content', field('content')],
    ['reasoning', field('reasoning')],
    ['displayContent', field('displayContent')],
    ['searchNote', field('searchNote')],
    [
      'pasted texts among the context items',
      inside('contextJson', (t) => [1, 2, 3].map((i) => ({ id: `ctx-${i}`, kind: 'text', source: 'Clipboard', text: t, truncated: false })), (v: { text: string }[]) => v.map((i) => i.text)),
    ],
    [
      'the source of an SVG image in the context',
      inside('contextJson', (t) => [{ id: 'ctx-1', kind: 'image', name: 'a.svg', attachmentSha256: 'b'.repeat(64), text: t, textTruncated: false }], (v: { text: string }[]) => v.map((i) => i.text)),
    ],
    ['the error', inside('errorJson', (t) => ({ message: t, retryable: true }), (v: { message: string }) => [v.message])],
    ['the sources', inside('sourcesJson', (t) => [{ title: 'Quelle', url: 'https://example.org/', snippet: t }], (v: { snippet: string }[]) => v.map((s) => s.snippet))],
    ['the activity', inside('activityJson', (t) => [{ phase: 'searching', startedAt: 1, query: t }], (v: { query: string }[]) => v.map((a) => a.query))],
  ])('%s: shortened with the mark to one write, everything else whole', (_name, place) => {
    const original = log(700);
    const big = message('m-big', place.put(original));
    const before = message('m-before');
    const after = message('m-after');
    const { requests, shortened } = splitTurn(turn([before, big, after]), MARK, LIMIT);
    expect(shortened).toBe(true);
    for (const request of requests) expect(jsonBytes(request)).toBeLessThanOrEqual(LIMIT);
    expect(requests.flatMap((r) => r.newMessages.map((m) => m.id))).toEqual(['m-before', 'm-big', 'm-after']);
    // The write holding it is as full as the limit allows: it was cut by no more than was over.
    const holding = requests.find((r) => r.newMessages.includes(big))!;
    expect(holding.newMessages).toEqual([big]);
    expect(jsonBytes(holding)).toBeGreaterThan(LIMIT - 80);
    for (const text of place.read(big)) {
      expect(text.endsWith(suffix)).toBe(true);
      expect(original.startsWith(text.slice(0, -suffix.length))).toBe(true);
    }
    expect(big).toMatchObject({ id: 'm-big', createdAt: '2026-12-17T06:00:00.000Z', attachments: [{ sha256: 'a'.repeat(64), name: 'bild.png' }] });
    expect([before, after]).toEqual([message('m-before'), message('m-after')]);
  });

  it('the number of messages: as many whole messages to a write as fit, in their order, nothing cut', () => {
    const messages = Array.from({ length: 9 }, (_, i) => message(`m-${i}`, { content: log(150) }));
    const copies = structuredClone(messages);
    const { requests, shortened } = splitTurn(turn(messages), MARK, LIMIT);
    expect(shortened).toBe(false);
    expect(requests.length).toBeGreaterThan(1);
    for (const request of requests) {
      expect(jsonBytes(request)).toBeLessThanOrEqual(LIMIT);
      expect(request).toMatchObject({ sessionId: 'session-1', visiblePath: copies.map((m) => m.id) });
    }
    // Each write but the last had no room for the next message.
    for (const [i, request] of requests.slice(0, -1).entries()) {
      const next = requests[i + 1]!.newMessages[0]!;
      expect(jsonBytes({ ...request, newMessages: [...request.newMessages, next] })).toBeGreaterThan(LIMIT);
    }
    expect(requests.flatMap((r) => r.newMessages)).toEqual(copies);
  });

  it('a turn that fits is one write, unchanged; a turn without new messages is one write too', () => {
    const small = turn([message('a'), message('b')]);
    expect(splitTurn(structuredClone(small), MARK, LIMIT)).toEqual({ requests: [small], shortened: false });
    expect(splitTurn(turn([]), MARK, LIMIT)).toEqual({ requests: [turn([])], shortened: false });
  });

  it('keeps short texts whole: ids, hashes and names are not cut even when many long texts are', () => {
    const context = [
      { id: 'ctx-1', kind: 'text', source: 'Clipboard', text: log(300), truncated: false },
      { id: 'ctx-2', kind: 'file', name: 'n'.repeat(200), size: 1, truncated: false, contentSha256: 'c'.repeat(64), attachmentSha256: 'd'.repeat(64) },
    ];
    const big = message('m', { content: log(300), contextJson: JSON.stringify(context) });
    const { requests } = splitTurn(turn([big]), MARK, LIMIT);
    expect(jsonBytes(requests[0])).toBeLessThanOrEqual(LIMIT);
    const [text, file] = JSON.parse(big.contextJson) as [{ text: string }, Record<string, unknown>];
    expect(file).toEqual(context[1]);
    expect(text.text.endsWith(suffix) || big.content.endsWith(suffix)).toBe(true);
  });
});
