// The history panel's list: the search text and the query taken from it, the loaded pages and
// load-more. Every load of the first page starts a new generation; an answer of an older one is
// dropped, so a late answer of an earlier query or refresh never replaces the current list.
import { listSessions, onSessionsChanged } from '../../../bridge';
import { translate } from '../../../i18n/translate';
import { notify } from '../../../notices';
import { toEntry, type HistoryEntry } from './historyModel';

export const PAGE_SIZE = 50;
export const SEARCH_DELAY_MS = 120;

export interface HistoryListState {
  searchText: string;
  /** The search text trimmed, taken `SEARCH_DELAY_MS` after the last keystroke. */
  query: string;
  entries: readonly HistoryEntry[];
  nextOffset: number | null;
  loading: boolean;
  loadingMore: boolean;
}

export interface HistoryList {
  getState(): HistoryListState;
  subscribe(listener: () => void): () => void;
  /** Loads the first page and follows "sessions-changed"; the returned function stops both. */
  start(): () => void;
  setSearchText(text: string): void;
  loadMore(): void;
  /** A reload from the first page with the current query. */
  refresh(): void;
  removeEntry(id: string): void;
  renameEntry(id: string, title: string): void;
}

function entriesOf(page: { sessions?: unknown }): HistoryEntry[] {
  const items = Array.isArray(page?.sessions) ? page.sessions : [];
  return items.flatMap((item) => toEntry(item) ?? []);
}

const nextOffsetOf = (page: { nextOffset?: unknown }) => (typeof page?.nextOffset === 'number' ? page.nextOffset : null);

const loadFailed = () => notify({ key: 'history-load-failed', kind: 'error', text: translate('historyLoadFailed') });

export function createHistoryList(): HistoryList {
  let state: HistoryListState = { searchText: '', query: '', entries: [], nextOffset: null, loading: false, loadingMore: false };
  const listeners = new Set<() => void>();
  let generation = 0;
  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  let live = false;

  const set = (patch: Partial<HistoryListState>) => {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  };

  async function load(): Promise<void> {
    generation += 1;
    const g = generation;
    set({ loading: true, entries: [], nextOffset: null });
    try {
      const page = await listSessions({ query: state.query || null, limit: PAGE_SIZE, offset: 0 });
      if (g === generation) set({ entries: entriesOf(page), nextOffset: nextOffsetOf(page) });
    } catch {
      if (g === generation) {
        set({ entries: [], nextOffset: null });
        loadFailed();
      }
    } finally {
      if (g === generation) set({ loading: false });
    }
  }

  async function loadMore(): Promise<void> {
    const offset = state.nextOffset;
    if (offset === null || state.loadingMore || state.loading) return;
    const g = generation;
    set({ loadingMore: true });
    try {
      const page = await listSessions({ query: state.query || null, limit: PAGE_SIZE, offset });
      if (g === generation) {
        const listed = new Set(state.entries.map((e) => e.id));
        const added: HistoryEntry[] = [];
        for (const entry of entriesOf(page)) {
          if (listed.has(entry.id)) continue;
          listed.add(entry.id);
          added.push(entry);
        }
        set({ entries: [...state.entries, ...added], nextOffset: nextOffsetOf(page) });
      }
    } catch {
      if (g === generation) loadFailed();
    } finally {
      set({ loadingMore: false });
    }
  }

  const refresh = () => {
    if (live) void load();
  };

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    start() {
      live = true;
      void load();
      let off: (() => void) | null = null;
      let stopped = false;
      onSessionsChanged(refresh).then(
        (unsubscribe) => (stopped ? unsubscribe() : (off = unsubscribe)),
        () => {},
      );
      return () => {
        stopped = true;
        live = false;
        // Answers still on their way belong to no list any more.
        generation += 1;
        if (searchTimer !== null) clearTimeout(searchTimer);
        searchTimer = null;
        off?.();
      };
    },
    setSearchText(text) {
      set({ searchText: text });
      if (searchTimer !== null) clearTimeout(searchTimer);
      searchTimer = setTimeout(() => {
        searchTimer = null;
        const query = text.trim();
        if (query === state.query) return;
        set({ query });
        refresh();
      }, SEARCH_DELAY_MS);
    },
    loadMore: () => void loadMore(),
    refresh,
    removeEntry(id) {
      set({ entries: state.entries.filter((e) => e.id !== id) });
    },
    renameEntry(id, title) {
      set({ entries: state.entries.map((e) => (e.id === id ? { ...e, title } : e)) });
    },
  };
}
