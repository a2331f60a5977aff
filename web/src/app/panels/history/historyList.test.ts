import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { usePageHost } from '../../../../test-support/pageHost';
import type { CallContext, FakeBackend } from '../../../fake/fakeBackend';
import { FakeSessionHistory, seedHistory } from '../../../fake/sessionHistory';
import { createHistoryList, type HistoryList } from './historyList';

let backend: FakeBackend;
let history: FakeSessionHistory;
let list: HistoryList;
let stop: () => void;

const settle = async () => {
  for (let i = 0; i < 5; i += 1) await vi.advanceTimersByTimeAsync(0);
};
const ids = () => list.getState().entries.map((e) => e.id);
const offsets = () => backend.callsOf('list_sessions').map((c) => c.args.offset);

/** The next `list_sessions` answers wait for their release, in call order. */
function holdListing(): (() => void)[] {
  const waiting: (() => void)[] = [];
  backend.answer('list_sessions', (call: CallContext) => {
    const { query, limit, offset } = call.args as { query: string | null; limit: number; offset: number };
    return new Promise((resolve) => waiting.push(() => resolve(history.list(query, limit, offset))));
  });
  return waiting;
}

const host = usePageHost();

beforeEach(async () => {
  backend = host.backend;
  history = new FakeSessionHistory(backend, seedHistory(120, new Date()));
  list = createHistoryList();
  stop = list.start();
  await settle();
});

afterEach(() => stop());

describe('the history list', () => {
  it('keeps the answer of the newest search when an older one arrives late', async () => {
    const waiting = holdListing();
    list.setSearchText('bug');
    await vi.advanceTimersByTimeAsync(120);
    list.setSearchText('poem');
    await vi.advanceTimersByTimeAsync(120);
    expect(waiting).toHaveLength(2);
    waiting[1]!();
    await settle();
    expect(list.getState().loading).toBe(false);
    waiting[0]!();
    await settle();
    expect(ids().length).toBe(24);
    expect(list.getState().entries.every((e) => e.title.startsWith('Poem draft'))).toBe(true);
  });

  it('stays loading until the current generation answers', async () => {
    const waiting = holdListing();
    list.refresh();
    list.refresh();
    await settle();
    waiting[0]!();
    await settle();
    expect(list.getState()).toMatchObject({ loading: true, entries: [] });
    waiting[1]!();
    await settle();
    expect(list.getState().loading).toBe(false);
    expect(ids()).toHaveLength(50);
  });

  it('appends only ids not yet listed', async () => {
    // A new chat moves every session one place down: the second page starts with a listed one.
    history.sessions.unshift({ ...history.sessions[0]!, id: 'session-new', updatedAt: new Date().toISOString() });
    list.loadMore();
    await settle();
    expect(offsets()).toEqual([0, 50]);
    expect(ids()).toHaveLength(99);
    expect(new Set(ids()).size).toBe(99);
    expect(ids().slice(48, 51)).toEqual(['session-00049', 'session-00050', 'session-00051']);
    expect(list.getState().nextOffset).toBe(100);
  });

  it('reloads the first page with the current query on "sessions-changed"', async () => {
    // Every message answer holds "answer": 120 hits, three pages.
    list.setSearchText(' answer ');
    await vi.advanceTimersByTimeAsync(120);
    await settle();
    list.loadMore();
    await settle();
    expect(ids()).toHaveLength(100);
    backend.emitAll('sessions-changed');
    await settle();
    expect(backend.callsOf('list_sessions').at(-1)!.args).toEqual({ query: 'answer', limit: 50, offset: 0 });
    expect(ids()).toHaveLength(50);
    expect(list.getState().nextOffset).toBe(50);
  });
});
