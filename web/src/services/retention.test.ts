import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setHost } from '../bridge';
import { FakeBackend } from '../fake/fakeBackend';
import { resetStorageForTests, storageSet } from '../shell/storage';
import {
  DAY_MS,
  nudgeKind,
  qualifiesForNudge,
  readRetentionState,
  recordRetentionActivity,
  resetRetentionForTests,
  RETENTION_STATE_KEY,
  startRetentionReminder,
  type RetentionState,
} from './retention';

const NOW = 1_800_000_000_000;
const SENTENCE = 'The quick brown fox jumps over the lazy dog near the river bank today. ';
/** Prose of exactly `length` characters with enough words and a sentence end. */
const prose = (length: number) => SENTENCE.repeat(Math.ceil(length / SENTENCE.length)).slice(0, length - 1) + '.';

const state = (patch: Partial<RetentionState> = {}): RetentionState => ({
  firstObservedAt: NOW - 40 * DAY_MS,
  newUserUntil: 0,
  lastActivityAt: 0,
  lastNudgeAt: 0,
  newUserNudges: 0,
  reactivationNudges: 0,
  ...patch,
});

describe('which clipboard texts qualify', () => {
  it.each([
    ['249 characters of prose', prose(249), false],
    ['250 characters of prose', prose(250), true],
    ['20,000 characters', prose(20_000), true],
    ['20,001 characters', prose(20_001), false],
    ['fewer than 25 words', `${'Supercalifragilistic '.repeat(20)}end.`, false],
    ['one web address', `https://example.org/${'a-b.'.repeat(80)}`, false],
    ['digits and phone signs only', '+49 (0) 30-1234.5678 / '.repeat(15), false],
    ['no sentence end and no line break', prose(300).replace(/\./g, ','), false],
    ['a line break instead of a sentence end', `${prose(300).replace(/\./g, ',')}\nnext`, true],
    ['surrounding blanks do not count', `   ${prose(249)}   `, false],
  ])('%s', (_name, text, expected) => {
    expect(qualifiesForNudge(text)).toBe(expected);
  });
});

describe('which reminder may be shown', () => {
  const newUser = (patch: Partial<RetentionState>) => state({ firstObservedAt: NOW - 3 * DAY_MS, newUserUntil: NOW + DAY_MS, ...patch });
  it.each([
    ['a new user a day after starting', newUser({}), 'new_user'],
    ['a new user after four reminders', newUser({ newUserNudges: 4 }), null],
    ['a new user reminded less than a day ago', newUser({ lastNudgeAt: NOW - DAY_MS + 1 }), null],
    ['a new user active less than a day ago', newUser({ lastActivityAt: NOW - DAY_MS + 1 }), null],
    ['the last day of the new-user period', newUser({ newUserUntil: NOW }), 'new_user'],
    ['30 days away', state({ lastActivityAt: NOW - 30 * DAY_MS }), 'reactivation'],
    ['29 days away', state({ lastActivityAt: NOW - 29 * DAY_MS }), null],
    ['away, without activity: counted from the first observation', state({ firstObservedAt: NOW - 10 * DAY_MS }), null],
    ['reminded 6 days ago', state({ lastNudgeAt: NOW - 6 * DAY_MS }), null],
    ['reminded 7 days ago', state({ lastNudgeAt: NOW - 7 * DAY_MS }), 'reactivation'],
    ['after three reactivation reminders', state({ reactivationNudges: 3 }), null],
  ])('%s', (_name, s, expected) => {
    expect(nudgeKind(s, NOW)).toBe(expected);
  });
});

describe('the reminder in the controller window', () => {
  let backend: FakeBackend;
  let sequence: number;
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  const reads = () => backend.callsOf('read_clipboard_text').length;

  beforeEach(() => {
    vi.useFakeTimers({ now: NOW });
    localStorage.clear();
    resetStorageForTests();
    resetRetentionForTests();
    sequence = 7;
    backend = new FakeBackend();
    backend
      .answer('clipboard_sequence', () => sequence)
      .answer('read_clipboard_text', () => prose(400))
      .answer('list_sessions', { sessions: [], nextOffset: null })
      .answer('get_auth_session', null)
      .answer('take_pending_deep_links', []);
    setHost(backend.host('main'));
  });

  afterEach(() => {
    setHost(null);
    vi.useRealTimers();
  });

  it('reads the clipboard once, 8 s after the poll that saw the last of two changes, and shows a reminder', async () => {
    storageSet(RETENTION_STATE_KEY, JSON.stringify(state({ firstObservedAt: NOW - 3 * DAY_MS, newUserUntil: NOW + 5 * DAY_MS })));
    const stop = startRetentionReminder('de');
    await advance(500);
    sequence = 8; // seen by the poll at 2 s
    await advance(3_000);
    sequence = 9; // 3 s later, seen by the poll at 4 s
    await advance(8_500 - 1);
    expect(reads()).toBe(0);
    await advance(1);
    expect(reads()).toBe(1);
    expect(backend.callsOf('show_retention_nudge').map((c) => c.args)).toEqual([{ language: 'de', text: prose(400) }]);
    expect(readRetentionState()).toMatchObject({ lastNudgeAt: NOW + 12_000, newUserNudges: 1, reactivationNudges: 0 });
    await advance(60_000);
    expect(reads()).toBe(1);
    stop();
    const polls = backend.callsOf('clipboard_sequence').length;
    sequence = 10;
    await advance(60_000);
    expect(backend.callsOf('clipboard_sequence').length).toBe(polls);
  });

  it('creates its state from the newest session and counts the user as active on a send', async () => {
    backend.answer('list_sessions', { sessions: [{ id: 's', updatedAt: new Date(NOW - 50 * DAY_MS).toISOString() }], nextOffset: null });
    const stop = startRetentionReminder('en');
    await advance(0);
    expect(backend.callsOf('list_sessions')[0]!.args).toMatchObject({ limit: 1, offset: 0 });
    expect(readRetentionState()).toEqual(state({ firstObservedAt: NOW, lastActivityAt: NOW - 50 * DAY_MS }));
    storageSet(RETENTION_STATE_KEY, JSON.stringify({ ...readRetentionState(), reactivationNudges: 2 }));
    await advance(5_000);
    recordRetentionActivity();
    expect(readRetentionState()).toMatchObject({ lastActivityAt: NOW + 5_000, reactivationNudges: 0 });
    stop();
  });

  it('does nothing in a chat window', async () => {
    setHost(backend.host('chat-1'));
    const stop = startRetentionReminder('en');
    await advance(10_000);
    expect(backend.calls).toEqual([]);
    stop();
  });
});
