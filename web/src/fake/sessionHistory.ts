// A stored chat history for the fake host: seeded sessions behind the listing, search, load,
// claim, rename and delete commands, answered the way the session store pages, searches and
// reports changes ("sessions-changed" after a rename or deletion that changed something, and
// "session-deleted" with the id before it for a deletion).
import type { CallContext, FakeBackend } from './fakeBackend';

export interface FakeStoredMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  contextJson: string;
  errorJson: null;
  modelSlot: string | null;
  providerName: string | null;
  model: string | null;
  sourcesJson: string;
  searchNote: null;
  activityJson: string;
  reasoning: null;
  branchId: null;
  action: null;
  actionOutput: null;
  displayContent: null;
  createdAt: string;
  attachments: [];
}

export interface FakeHistorySession {
  id: string;
  title: string;
  updatedAt: string;
  slot: string;
  titleKind: string;
  messages: FakeStoredMessage[];
  /** The messages shown; all of them when not set. */
  visiblePath?: string[];
}

/** Five topics; two of them ("plan") match the same search, so a search finds two in five. */
export const HISTORY_TOPICS = ['Trip plan', 'Release plan', 'Recipe ideas', 'Bug hunt', 'Poem draft'] as const;

export function storedMessage(id: string, role: 'user' | 'assistant', content: string, createdAt: string): FakeStoredMessage {
  return {
    id,
    role,
    content,
    contextJson: '[]',
    errorJson: null,
    modelSlot: role === 'assistant' ? 'quick' : null,
    providerName: role === 'assistant' ? 'Loopback' : null,
    model: role === 'assistant' ? 'test-model' : null,
    sourcesJson: '[]',
    searchNote: null,
    activityJson: '[]',
    reasoning: null,
    branchId: null,
    action: null,
    actionOutput: null,
    displayContent: null,
    createdAt,
    attachments: [],
  };
}

/** `count` sessions, the newest five minutes before `now` and each further one `stepMinutes` older. */
export function seedHistory(count: number, now: Date, stepMinutes = 720): FakeHistorySession[] {
  return Array.from({ length: count }, (_, i) => {
    const updatedAt = new Date(now.getTime() - (5 + i * stepMinutes) * 60_000).toISOString();
    const topic = HISTORY_TOPICS[i % HISTORY_TOPICS.length]!;
    return {
      id: `session-${String(i + 1).padStart(5, '0')}`,
      title: `${topic} ${i + 1}`,
      updatedAt,
      slot: i % 3 === 2 ? 'deep' : 'quick',
      titleKind: 'manual',
      messages: [
        storedMessage(`m-${i + 1}-q`, 'user', `Question about ${topic.toLowerCase()} number ${i + 1}`, updatedAt),
        storedMessage(`m-${i + 1}-a`, 'assistant', `Answer ${i + 1} on ${topic.toLowerCase()}.`, updatedAt),
      ],
    };
  });
}

const clampLimit = (limit: unknown) => (typeof limit === 'number' ? Math.min(50, Math.max(1, limit)) : 50);
const clampOffset = (offset: unknown) => (typeof offset === 'number' && offset > 0 ? offset : 0);

export class FakeSessionHistory {
  readonly sessions: FakeHistorySession[];
  /** Overrides the claim's status ("foreign", "stale", ...) when set. */
  claimStatus: 'claimed' | 'foreign' | 'missing' | 'stale' | null = null;

  constructor(
    readonly backend: FakeBackend,
    sessions: FakeHistorySession[],
  ) {
    this.sessions = [...sessions];
    backend
      .answer('list_sessions', ({ args }: CallContext) => this.list(args.query, clampLimit(args.limit), clampOffset(args.offset)))
      .answer('load_session', ({ args }: CallContext) => this.load(String(args.id)))
      .answer('claim_session', ({ args }: CallContext) => {
        const status = this.claimStatus ?? (this.find(String(args.sessionId)) ? 'claimed' : 'missing');
        return { status, owner: status === 'foreign' ? 'chat-9' : null };
      })
      .answer('release_window_session', null)
      .answer('rename_session', ({ args }: CallContext) => {
        const title = String(args.title).trim();
        if (!title) throw new Error('Session title must not be empty.');
        const session = this.find(String(args.id));
        if (!session) return false;
        session.title = title;
        session.titleKind = 'manual';
        backend.emitAll('sessions-changed');
        return true;
      })
      .answer('delete_session', ({ args }: CallContext) => {
        const at = this.sessions.findIndex((s) => s.id === args.id);
        if (at < 0) return false;
        this.sessions.splice(at, 1);
        backend.emitAll('session-deleted', args.id);
        backend.emitAll('sessions-changed');
        return true;
      })
      .answer('delete_all_sessions', () => {
        const deleted = this.sessions.splice(0);
        for (const session of deleted) backend.emitAll('session-deleted', session.id);
        backend.emitAll('sessions-changed');
        return deleted.length;
      });
  }

  find(id: string): FakeHistorySession | undefined {
    return this.sessions.find((s) => s.id === id);
  }

  item(s: FakeHistorySession, rank: number | null = null) {
    return { id: s.id, title: s.title, updatedAt: s.updatedAt, messageCount: s.messages.length, slot: s.slot, titleKind: s.titleKind, titleAttempted: false, rank };
  }

  /** Newest first; a search keeps the sessions whose title or one message holds every word, title hits first. */
  list(query: unknown, limit: number, offset: number) {
    const words = typeof query === 'string' ? query.toLowerCase().split(/\s+/).filter(Boolean) : [];
    const newest = [...this.sessions].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
    let ranked: { session: FakeHistorySession; rank: number | null }[];
    if (words.length === 0) ranked = newest.map((session) => ({ session, rank: null }));
    else {
      const holds = (text: string) => words.every((w) => text.toLowerCase().includes(w));
      ranked = newest.flatMap((session) => {
        if (holds(session.title)) return [{ session, rank: -10 }];
        return session.messages.some((m) => holds(m.content)) ? [{ session, rank: -1 }] : [];
      });
      ranked.sort((a, b) => a.rank! - b.rank!);
    }
    const rows = ranked.slice(offset, offset + limit + 1);
    return {
      sessions: rows.slice(0, limit).map((r) => this.item(r.session, r.rank)),
      nextOffset: rows.length > limit ? offset + limit : null,
    };
  }

  load(id: string) {
    const s = this.find(id);
    if (!s) return null;
    return { summary: this.item(s), startedAt: s.messages[0]?.createdAt ?? s.updatedAt, messages: s.messages, visiblePath: s.visiblePath ?? s.messages.map((m) => m.id), branches: [] };
  }
}
