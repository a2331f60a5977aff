// The session and key commands answered as the session store would, for the chat controller's
// tests: every request is checked against the wire shapes of the store (required keys and their
// types, no key missing from a message) and refused with the key's name, as the back-end does.
import { createHash } from 'node:crypto';
import { HostRefusal, REFUSAL_SESSION_DELETED } from '../src/bridge/host';
import type { CallContext, FakeBackend } from '../src/fake/fakeBackend';

type Kind = 'text' | 'text?' | 'int' | 'u64' | 'bool' | 'list' | 'object';
interface Shape {
  [key: string]: Kind | Shape | [Shape];
}

const ATTACHMENT_REF: Shape = { sha256: 'text', name: 'text', mime: 'text', size: 'int' };
const STORED_MESSAGE: Shape = {
  id: 'text',
  role: 'text',
  content: 'text',
  contextJson: 'text',
  errorJson: 'text?',
  modelSlot: 'text?',
  providerName: 'text?',
  model: 'text?',
  sourcesJson: 'text',
  searchNote: 'text?',
  activityJson: 'text',
  reasoning: 'text?',
  branchId: 'text?',
  action: 'text?',
  actionOutput: 'text?',
  displayContent: 'text?',
  createdAt: 'text',
  attachments: [ATTACHMENT_REF],
};
const BRANCH_SET: Shape = {
  branchId: 'text',
  selectedIndex: 'int',
  alternatives: [{ variantIndex: 'int', messageId: 'text', tailIds: 'list' }],
};
const PERSIST_TURN: Shape = {
  sessionId: 'text',
  title: 'text',
  titleKind: 'text',
  startedAt: 'text',
  updatedAt: 'text',
  slot: 'text',
  model: 'text',
  newMessages: [STORED_MESSAGE],
  visiblePath: 'list',
  branches: [BRANCH_SET],
};
const SESSION_VIEW: Shape = { sessionId: 'text', visiblePath: 'list', branches: [BRANCH_SET] };
const CLAIM_ORDER: Shape = { page: 'text', seq: 'u64' };
const SESSION_PAYLOAD_LIMIT = 2_097_152;
const ATTACHMENT_BASE64_LIMIT = 8_388_608;

function check(value: unknown, shape: Shape, where: string): void {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error(`${where}: expected an object`);
  const record = value as Record<string, unknown>;
  for (const [key, kind] of Object.entries(shape)) {
    const v = record[key];
    const at = `${where}.${key}`;
    if (Array.isArray(kind)) {
      if (!Array.isArray(v)) throw new Error(`${at}: expected a list`);
      v.forEach((item, i) => check(item, kind[0], `${at}[${i}]`));
    } else if (typeof kind === 'object') check(v, kind, at);
    else if (kind === 'text?') {
      if (v !== undefined && v !== null && typeof v !== 'string') throw new Error(`${at}: expected text or null`);
    } else if (kind === 'text' && typeof v !== 'string') throw new Error(`${at}: expected text`);
    else if (kind === 'int' && !Number.isInteger(v)) throw new Error(`${at}: expected an integer`);
    else if (kind === 'u64' && !(Number.isInteger(v) && (v as number) >= 0)) throw new Error(`${at}: expected an unsigned integer`);
    else if (kind === 'list' && !(Array.isArray(v) && v.every((x) => typeof x === 'string'))) throw new Error(`${at}: expected a list of text`);
  }
}

export interface StoredSession {
  id: string;
  title: string;
  titleKind: string;
  startedAt: string;
  slot: string;
  messages: Map<string, Record<string, unknown>>;
  visiblePath: string[];
  branches: unknown[];
}

/** An in-memory session store behind the session commands; `hold` delays the next writes. */
export class SessionScripts {
  readonly sessions = new Map<string, StoredSession>();
  readonly files = new Map<string, { mime: string; base64: string }>();
  /** Sessions deleted in this run: the store refuses every later turn for them. */
  readonly deleted = new Set<string>();
  /** Session ids in the order their turns were written. */
  readonly written: { sessionId: string; ids: string[] }[] = [];
  private held: Promise<void>[] = [];
  claimStatus: 'claimed' | 'foreign' | 'missing' | 'stale' | null = null;

  constructor(readonly backend: FakeBackend) {
    backend
      .answer('persist_session_turn', async ({ args }: CallContext) => {
        check(args.request, PERSIST_TURN, 'request');
        // The store measures the request as compact JSON in UTF-8 and refuses it above 2 MiB.
        if (new TextEncoder().encode(JSON.stringify(args.request)).length > SESSION_PAYLOAD_LIMIT) throw new Error('Session turn payload exceeds 2 MB limit.');
        if (args.order !== null && args.order !== undefined) check(args.order, CLAIM_ORDER, 'order');
        const wait = this.held.shift();
        if (wait) await wait;
        // Checked where the store checks it, once the write has its turn: a deletion before then counts.
        if (this.deleted.has((args.request as { sessionId: string }).sessionId)) throw new HostRefusal('Session was deleted.', REFUSAL_SESSION_DELETED);
        const r = args.request as { sessionId: string; title: string; titleKind: string; startedAt: string; slot: string; newMessages: Record<string, unknown>[]; visiblePath: string[]; branches: unknown[] };
        const session = this.sessions.get(r.sessionId) ?? {
          id: r.sessionId,
          title: r.title,
          titleKind: r.titleKind,
          startedAt: r.startedAt,
          slot: r.slot,
          messages: new Map(),
          visiblePath: [],
          branches: [],
        };
        for (const m of r.newMessages) session.messages.set(String(m.id), m);
        session.visiblePath = r.visiblePath;
        session.branches = r.branches;
        this.sessions.set(r.sessionId, session);
        this.written.push({ sessionId: r.sessionId, ids: r.newMessages.map((m) => String(m.id)) });
        return null;
      })
      .answer('persist_session_view', ({ args }: CallContext) => {
        check(args.request, SESSION_VIEW, 'request');
        const r = args.request as { sessionId: string; visiblePath: string[]; branches: unknown[] };
        const session = this.sessions.get(r.sessionId);
        if (!session) return false;
        session.visiblePath = r.visiblePath;
        session.branches = r.branches;
        return true;
      })
      .answer('store_attachment', ({ args }: CallContext) => {
        const r = args.request as { name: string; mime: string; base64: string };
        check(r, { name: 'text', mime: 'text', base64: 'text' }, 'request');
        if (r.base64.length > ATTACHMENT_BASE64_LIMIT) throw new Error(`Attachment too large (${Math.floor(r.base64.length / 1_048_576)} MB base64). Maximum supported size is 8 MB.`);
        const bytes = Buffer.from(r.base64, 'base64');
        const sha256 = createHash('sha256').update(bytes).digest('hex');
        this.files.set(sha256, { mime: r.mime, base64: r.base64 });
        return { sha256, name: r.name, mime: r.mime, size: bytes.length };
      })
      .answer('read_attachment', ({ args }: CallContext) => {
        const file = this.files.get(String(args.sha256));
        return file ? { sha256: args.sha256, ...file } : null;
      })
      .answer('claim_session', ({ args }: CallContext) => {
        check(args.order, CLAIM_ORDER, 'order');
        const status = this.claimStatus ?? (this.sessions.has(String(args.sessionId)) ? 'claimed' : 'missing');
        return { status, owner: status === 'foreign' ? 'chat-9' : null };
      })
      .answer('release_window_session', ({ args }: CallContext) => {
        if (args.order !== null) check(args.order, CLAIM_ORDER, 'order');
        return null;
      })
      .answer('load_session', ({ args }: CallContext) => {
        const s = this.sessions.get(String(args.id));
        if (!s) return null;
        return {
          summary: { id: s.id, title: s.title, updatedAt: s.startedAt, messageCount: s.messages.size, slot: s.slot, titleKind: s.titleKind, titleAttempted: false, rank: null },
          startedAt: s.startedAt,
          messages: [...s.messages.values()],
          visiblePath: s.visiblePath,
          branches: s.branches,
        };
      })
      .answer('set_session_model_title', ({ args }: CallContext) => {
        const s = this.sessions.get(String(args.id));
        if (!s || s.titleKind !== 'provisional') return false;
        s.title = String(args.title);
        s.titleKind = 'model';
        return true;
      });
  }

  /** Deletes a session as `delete_session` does (the event is the caller's to send). */
  deleteSession(id: string): void {
    this.sessions.delete(id);
    this.deleted.add(id);
  }

  /** The next write waits until the returned function is called. */
  hold(): () => void {
    let release = () => {};
    this.held.push(new Promise<void>((resolve) => (release = resolve)));
    return release;
  }

  idsOf(sessionId: string): string[] {
    return [...(this.sessions.get(sessionId)?.messages.keys() ?? [])];
  }
}
