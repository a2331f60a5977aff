// Local midnights depend on the zone; Berlin has a summer-time change inside the tested spans.
process.env.TZ = 'Europe/Berlin';

import { describe, expect, it } from 'vitest';
import { historyRows, menuPosition, relativeTime, rowTooltip, toEntry, type HistoryEntry } from './historyModel';

const entry = (id: string, updatedAt: string): HistoryEntry => ({ id, title: id, updatedAt, messageCount: 2, slot: 'quick' });
const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);
const shape = (rows: ReturnType<typeof historyRows>) => rows.map((r) => (r.kind === 'group' ? `[${r.group}]` : r.entry.id));

describe('grouping by age', () => {
  const now = local(2026, 3, 31, 0, 1); // summer time began on the 29th

  it('sorts newest first and groups by the days between local midnights', () => {
    const entries = [
      entry('eight-days', local(2026, 3, 23, 12).toISOString()),
      entry('late-yesterday', local(2026, 3, 30, 23, 59).toISOString()),
      entry('this-minute', local(2026, 3, 31, 0, 0).toISOString()),
      entry('seven-days', local(2026, 3, 24, 0, 0).toISOString()),
      entry('thirty-days', local(2026, 3, 1, 8).toISOString()),
      entry('thirty-one-days', local(2026, 2, 28, 23, 59).toISOString()),
      entry('future', local(2026, 4, 2).toISOString()),
    ];
    expect(shape(historyRows(entries, '', now))).toEqual([
      '[today]', 'future', 'this-minute',
      '[yesterday]', 'late-yesterday',
      '[week]', 'seven-days',
      '[month]', 'eight-days', 'thirty-days',
      '[older]', 'thirty-one-days',
    ]);
  });

  it('hides empty groups and puts an unreadable time under older', () => {
    const rows = historyRows([entry('a', local(2026, 3, 29, 10).toISOString()), entry('b', 'not a time')], '', now);
    expect(shape(rows)).toEqual(['[week]', 'a', '[older]', 'b']);
  });

  it('keeps the server order, flat, while a query is set', () => {
    const entries = [entry('old-best', local(2025, 1, 1).toISOString()), entry('new', local(2026, 3, 31).toISOString())];
    expect(shape(historyRows(entries, 'plan', now))).toEqual(['old-best', 'new']);
  });
});

describe('relative time', () => {
  const now = local(2026, 6, 15, 12, 0);
  const ago = (ms: number) => new Date(now.getTime() - ms).toISOString();
  const MIN = 60_000;
  // [age, English, German]
  it.each([
    [29_999, 'just now', 'gerade eben'],
    [30_000, '1m ago', 'vor 1 Min.'],
    [59 * MIN, '59m ago', 'vor 59 Min.'],
    [60 * MIN, '1h ago', 'vor 1 Std.'],
    [23 * 60 * MIN, '23h ago', 'vor 23 Std.'],
    [24 * 60 * MIN, '1d ago', 'vor 1 T.'],
    [6 * 24 * 60 * MIN, '6d ago', 'vor 6 T.'],
    [7 * 24 * 60 * MIN, '8 Jun 26', '08.06.26'],
  ])('%i ms ago reads "%s" / "%s"', (age, en, de) => {
    expect(relativeTime(ago(age), now, 'en')).toBe(en);
    expect(relativeTime(ago(age), now, 'de')).toBe(de);
  });

  it('gives nothing for an unreadable time rather than failing the row', () => {
    expect(relativeTime('yesterday-ish', now, 'en')).toBe('');
  });
});

describe('row tooltip', () => {
  const plan = entry('Plan', local(2026, 6, 15, 15, 30).toISOString());

  it.each([
    ['en-US', /^Plan, 06\/15\/2026, 03:30\sPM$/],
    ['de-DE', /^Plan, 15\.06\.2026, 15:30$/],
    ['en-GB', /^Plan, 15\/06\/2026, 15:30$/],
  ])('writes the update time on the clock of %s', (locale, expected) => {
    expect(rowTooltip(plan, locale)).toMatch(expected);
  });

  // WebKitGTK under a POSIX locale reports the browser language "C"; the row must still render.
  it.each(['C', 'C.UTF-8', 'en_US', ''])('falls back to the default locale for the language %j', (locale) => {
    expect(rowTooltip(plan, locale)).toMatch(/^Plan, .*2026.*30/);
  });
});

describe('list entries and the menu', () => {
  it('counts every slot but "deep" as quick and skips items without an id', () => {
    expect(toEntry({ id: 's', title: 'T', updatedAt: 'x', messageCount: 4, slot: 'fast' })?.slot).toBe('quick');
    expect(toEntry({ id: 's', slot: 'deep' })?.slot).toBe('deep');
    expect(toEntry({ title: 'no id' })).toBeNull();
  });

  it.each([
    [[100, 100], { left: 100, top: 100 }],
    [[390, 600], { left: 220, top: 512 }],
    [[2, -5], { left: 8, top: 8 }],
  ])('places a menu opened at %j inside a 420 × 640 window', ([x, y], expected) => {
    expect(menuPosition(x!, y!, 420, 640)).toEqual(expected);
  });
});
