import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../../chat/chatMessage';
import type { ContextItem } from '../../ingestion/contextItems';
import { attachmentLimit, fileSizeLimitMb, followTarget, formatSize, isBetaVersion, planAddition, reportBody } from './rules';

const MIB = 1024 * 1024;
/** An image whose data URL estimates to `bytes` (length × 0.75). */
const image = (id: string, bytes: number, hash = id): ContextItem => ({
  id,
  kind: 'image',
  name: `${id}.png`,
  dataUrl: 'x'.repeat(Math.round(bytes / 0.75)),
  contentSha256: hash,
});
const document = (id: string, pages: number, truncated = false): ContextItem => ({
  id,
  kind: 'document',
  name: `${id}.pdf`,
  size: 1,
  pages: Array.from({ length: pages }, (_, i) => ({ name: `Seite ${i + 1}`, dataUrl: 'x' })),
  truncated,
  contentSha256: id,
});

describe('adding attachments', () => {
  it('keeps what fits into 96 MiB of images and warns about the budget, not about the large context', () => {
    const incoming = Array.from({ length: 10 }, (_, i) => image(`i${i}`, 10 * MIB));
    const plan = planAddition([], incoming, 100, false);
    expect(plan.items.map((i) => i.id)).toEqual(['i0', 'i1', 'i2', 'i3', 'i4', 'i5', 'i6', 'i7', 'i8']);
    expect([plan.budgetReached, plan.largeContext]).toEqual([true, false]);
  });

  it('skips an image over the budget but still accepts smaller ones after it', () => {
    const plan = planAddition([image('a', 90 * MIB)], [image('b', 10 * MIB), image('c', 5 * MIB)], 100, true);
    expect(plan.items.map((i) => i.id)).toEqual(['a', 'c']);
    expect(plan.budgetReached).toBe(true);
  });

  // [existing, incoming, already warned, warning due]
  it.each([
    ['crossing 12 MiB of images', [image('a', 6 * MIB)], [image('b', 7 * MIB)], false, true],
    ['staying below 12 MiB', [image('a', 5 * MIB)], [image('b', 6 * MIB)], false, false],
    ['already above 12 MiB before', [image('a', 13 * MIB)], [image('b', 1 * MIB)], false, false],
    ['already warned', [image('a', 6 * MIB)], [image('b', 7 * MIB)], true, false],
    ['crossing 30 pages', [document('d1', 20)], [document('d2', 11)], false, true],
    ['crossing 30 pages with a truncated document', [document('d1', 20)], [document('d2', 11, true)], false, false],
  ] as const)('the large-context warning when %s', (_, existing, incoming, warned, due) => {
    expect(planAddition(existing, incoming, 100, warned).largeContext).toBe(due);
  });

  it('drops duplicates by content hash and keeps the first items up to the limit', () => {
    const plan = planAddition([image('a', 1, 'same')], [image('b', 1, 'same'), image('c', 1), image('d', 1), image('e', 1)], 3, false);
    expect(plan.duplicates).toBe(true);
    expect(plan.items.map((i) => i.id)).toEqual(['a', 'c', 'd']);
  });

  it('counts an image sent as text as no image bytes', () => {
    const asText = { ...image('a', 95 * MIB), text: '<svg/>', sendAsText: true } as ContextItem;
    expect(planAddition([asText], [image('b', 10 * MIB)], 100, false).budgetReached).toBe(false);
  });
});

describe('limits and texts', () => {
  it.each([
    [0, 1],
    [-5, 1],
    [10, 10],
    [250, 100],
    [Number.NaN, 100],
  ])('%s files per message become the limit %s', (setting, limit) => {
    expect(attachmentLimit(setting)).toBe(limit);
  });

  it.each([
    [50, null, 25, true],
    [10, null, 10, false],
    [50, 40 * MIB, 40, true],
    [30, 40.5 * MIB, 30, false],
    [64, 10.9 * MIB, 10, true],
  ])('a file setting of %s MiB with the service maximum %s gives %s MiB (lowered: %s)', (setting, service, limit, lowered) => {
    expect(fileSizeLimitMb(setting, service)).toEqual({ limitMb: limit, lowered });
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [MIB - 1, '1024 KB'],
    [MIB, '1.0 MB'],
    [2.25 * MIB, '2.3 MB'],
  ])('%s bytes are written %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    ['2.1.0', false],
    ['2.1.0-beta', true],
    ['2.1.0-beta.2', true],
    ['2.1.0-b3', true],
    ['2.1.0-rc.1', false],
    ['2.1.0-beta+build.7', true],
    ['2.1.0+beta', false],
    ['2.1.0b', true],
    ['2.1.0b2', true],
    ['2.1.0b2.1', true],
    ['2.1b', true],
    ['2.1.0-alphabet', false],
    ['2.1.0-alpha', false],
    ['', false],
  ])('%s is a beta: %s', (version, beta) => {
    expect(isBetaVersion(version)).toBe(beta);
  });

  it('follows so that the last question stands 8 px below the top, never past the end', () => {
    expect(followTarget(500, 400, 2000)).toBe(492);
    expect(followTarget(1900, 400, 2000)).toBe(1600);
    expect(followTarget(null, 400, 2000)).toBe(1600);
    expect(followTarget(4, 400, 2000)).toBe(0);
  });
});

describe('the chat report', () => {
  const messages: ChatMessage[] = [
    { id: 'm1', role: 'user', content: 'Frage' },
    { id: 'm2', role: 'assistant', content: 'Antwort', model: 'model-a' },
    { id: 'm3', role: 'user', content: 'x'.repeat(40_000) },
  ];
  const now = new Date('2026-12-14T10:00:00Z');

  it('names the last message, the last answer model, and cuts the text to 32,000 characters', () => {
    const body = reportBody(messages, 'slot-model', true, now);
    expect(body).toMatchObject({ messageId: 'm3', occurredAt: '2026-12-14T10:00:00.000Z', model: 'model-a', includeText: true });
    expect(body.content!.length).toBe(32_000);
    expect(body.content!.startsWith('User: Frage\n\nAssistant: Antwort\n\nUser: xxx')).toBe(true);
  });

  it('leaves the text out unless included, and falls back to the slot model, then null', () => {
    expect(reportBody([messages[0]!], 'slot-model', false, now)).toEqual({ messageId: 'm1', occurredAt: now.toISOString(), model: 'slot-model', includeText: false });
    expect(reportBody([], ' ', false, now)).toMatchObject({ messageId: 'chat', model: null });
  });
});
