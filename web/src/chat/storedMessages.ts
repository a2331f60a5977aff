// Messages as the session store keeps them: attachments go into the store by hash and the
// context keeps only the hashes; loading gives empty data that `reloadAttachments` fills lazily.
import { fromBase64, toBase64 } from '../bridge/base64';
import { REFUSAL_RETRY_LATER, refusalCode } from '../bridge/host';
import { readAttachment, storeAttachment } from '../bridge/sessions';
import type { ContextItem, DocumentPage } from '../ingestion/contextItems';
import type { BranchTable } from './branches';
import type { ChatMessage } from './chatMessage';

export interface AttachmentRef {
  sha256: string;
  name: string;
  mime: string;
  size: number;
}

export interface StoredMessage {
  id: string;
  role: string;
  content: string;
  contextJson: string;
  errorJson: string | null;
  modelSlot: string | null;
  providerName: string | null;
  model: string | null;
  sourcesJson: string;
  searchNote: string | null;
  activityJson: string;
  reasoning: string | null;
  branchId: string | null;
  action: string | null;
  actionOutput: string | null;
  displayContent: string | null;
  createdAt: string;
  attachments: AttachmentRef[];
}

export interface BranchSet {
  branchId: string;
  selectedIndex: number;
  alternatives: { variantIndex: number; messageId: string; tailIds: string[] }[];
}

function splitDataUrl(dataUrl: string): { mime: string; base64: string } {
  const comma = dataUrl.indexOf(',');
  const head = comma < 0 ? '' : dataUrl.slice(0, comma);
  const mime = /^data:([^;,]+)/.exec(head)?.[1] ?? 'application/octet-stream';
  return { mime, base64: comma < 0 ? '' : dataUrl.slice(comma + 1) };
}

function utf8Base64(text: string): string {
  return toBase64(new TextEncoder().encode(text));
}

function base64Utf8(base64: string): string {
  return new TextDecoder('utf-8', { fatal: true }).decode(fromBase64(base64));
}

const orNull = <T>(value: T | undefined): T | null => (value === undefined ? null : value);

/** The store's limit on one attachment's Base64 text; it refuses anything longer. */
export const ATTACHMENT_BASE64_LIMIT = 8_388_608;


export interface StoredForm {
  message: StoredMessage;
  /** Attachments the store refuses for good (their size, say): left out, each with a note in the context. */
  leftOut: string[];
}

/**
 * The stored form; attachments are written to the store first. One the store refuses for good (its
 * size, say) would fail every later write of the chat, so it is left out: the context keeps a note
 * with its name and `notSaved` in its place. A refusal that can pass (a full or locked disk) fails
 * the write, which goes again until it is taken.
 */
export async function toStoredMessage(message: ChatMessage, now: Date, notSaved = 'not saved'): Promise<StoredForm> {
  const attachments: AttachmentRef[] = [];
  const leftOut: string[] = [];
  const store = async (name: string, mime: string, base64: string): Promise<string | null> => {
    try {
      if (base64.length > ATTACHMENT_BASE64_LIMIT) throw new Error('Attachment too large');
      const ref = await storeAttachment({ name, mime, base64 });
      attachments.push(ref);
      return ref.sha256;
    } catch (error) {
      if (refusalCode(error) === REFUSAL_RETRY_LATER) throw error;
      leftOut.push(name);
      return null;
    }
  };
  const note = (id: string, name: string) => ({ id, kind: 'rejected', name, reason: notSaved });
  const entries: unknown[] = [];
  for (const item of message.context ?? []) {
    switch (item.kind) {
      case 'image': {
        const { mime, base64 } = splitDataUrl(item.dataUrl);
        const name = item.name || 'image.png';
        const sha = await store(name, mime, base64);
        if (sha === null) {
          entries.push(note(item.id, name));
          break;
        }
        entries.push({
          id: item.id,
          kind: item.kind,
          name: item.name,
          attachmentSha256: sha,
          contentSha256: item.contentSha256,
          size: item.size,
          ...(item.text !== undefined ? { text: item.text, textTruncated: item.textTruncated } : {}),
          ...(item.sendAsText ? { sendAsText: true } : {}),
        });
        break;
      }
      case 'document': {
        const pages = [];
        const notes = [];
        for (const [index, page] of item.pages.entries()) {
          const { mime, base64 } = splitDataUrl(page.dataUrl);
          const name = page.name || 'page.png';
          const sha = await store(name, mime, base64);
          if (sha === null) notes.push(note(`${item.id}-page-${index + 1}`, name));
          else pages.push({ name: page.name, attachmentSha256: sha });
        }
        entries.push({ id: item.id, kind: item.kind, name: item.name, size: item.size, truncated: item.truncated, contentSha256: item.contentSha256, pages }, ...notes);
        break;
      }
      case 'file': {
        const sha = await store(item.name, 'text/plain', utf8Base64(item.text));
        if (sha === null) entries.push(note(item.id, item.name));
        else entries.push({ id: item.id, kind: item.kind, name: item.name, size: item.size, truncated: item.truncated, contentSha256: item.contentSha256, attachmentSha256: sha });
        break;
      }
      default:
        entries.push(item);
    }
  }
  const stored: StoredMessage = {
    id: message.id,
    role: message.role,
    content: message.content,
    contextJson: JSON.stringify(entries),
    errorJson: message.error ? JSON.stringify(message.error) : null,
    modelSlot: orNull(message.modelSlot),
    providerName: orNull(message.providerName),
    model: orNull(message.model),
    sourcesJson: JSON.stringify(message.sources ?? []),
    searchNote: orNull(message.searchNote),
    activityJson: JSON.stringify(message.activity ?? []),
    reasoning: orNull(message.reasoning),
    branchId: orNull(message.branchId),
    action: orNull(message.action),
    actionOutput: orNull(message.actionOutput),
    displayContent: orNull(message.displayContent),
    createdAt: now.toISOString(),
    attachments,
  };
  return { message: stored, leftOut };
}

export function toBranchSets(table: BranchTable): BranchSet[] {
  return [...table].map(([branchId, point]) => ({
    branchId,
    selectedIndex: point.index,
    alternatives: point.alternatives.map((alt, variantIndex) => ({ variantIndex, messageId: alt.message.id, tailIds: alt.tail.map((m) => m.id) })),
  }));
}

function parseJson(text: string | null | undefined): unknown {
  if (typeof text !== 'string') return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

type Entry = Record<string, unknown>;
const str = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
const num = (value: unknown): number | undefined => (typeof value === 'number' ? value : undefined);
const defined = (entry: Entry): Entry => Object.fromEntries(Object.entries(entry).filter(([, v]) => v !== undefined));

function loadEntry(raw: Entry, messageId: string, byHash: Map<string, AttachmentRef>): ContextItem {
  const known = (sha: unknown) => (typeof sha === 'string' && byHash.has(sha) ? sha : undefined);
  const ref = (sha: unknown) => (typeof sha === 'string' ? byHash.get(sha) : undefined);
  switch (raw.kind) {
    case 'image':
      return defined({
        id: str(raw.id) ?? `ctx-${messageId}`,
        kind: 'image',
        name: str(raw.name) ?? ref(raw.attachmentSha256)?.name ?? 'image.png',
        dataUrl: '',
        size: num(raw.size),
        contentSha256: str(raw.contentSha256),
        attachmentSha256: known(raw.attachmentSha256),
        text: str(raw.text),
        textTruncated: typeof raw.textTruncated === 'boolean' ? raw.textTruncated : undefined,
        sendAsText: raw.sendAsText === true ? true : undefined,
      }) as unknown as ContextItem;
    case 'document': {
      const pages = Array.isArray(raw.pages) ? (raw.pages as Entry[]) : [];
      return defined({
        id: str(raw.id) ?? `ctx-${messageId}`,
        kind: 'document',
        name: str(raw.name) ?? 'document.pdf',
        size: num(raw.size) ?? 0,
        pages: pages.map((p): DocumentPage => defined({ name: str(p.name) ?? 'page.png', dataUrl: '', attachmentSha256: known(p.attachmentSha256) }) as unknown as DocumentPage),
        truncated: raw.truncated === true,
        contentSha256: str(raw.contentSha256) ?? '',
      }) as unknown as ContextItem;
    }
    case 'file':
      return defined({
        id: str(raw.id) ?? `ctx-${messageId}`,
        kind: 'file',
        name: str(raw.name) ?? ref(raw.attachmentSha256)?.name ?? 'file',
        size: num(raw.size) ?? ref(raw.attachmentSha256)?.size ?? 0,
        text: '',
        truncated: raw.truncated === true,
        contentSha256: str(raw.contentSha256),
        attachmentSha256: known(raw.attachmentSha256),
      }) as unknown as ContextItem;
    default:
      return raw as unknown as ContextItem;
  }
}

/** The page's messages from the store's; unreadable JSON gives no context, no error and empty lists. */
export function fromStoredMessages(stored: readonly StoredMessage[]): ChatMessage[] {
  const byHash = new Map<string, AttachmentRef>();
  for (const message of stored) for (const ref of message.attachments ?? []) byHash.set(ref.sha256, ref);
  return stored.map((s) => {
    const context = parseJson(s.contextJson);
    const error = parseJson(s.errorJson);
    const sources = parseJson(s.sourcesJson);
    const activity = parseJson(s.activityJson);
    const message: Entry = {
      id: s.id,
      role: s.role === 'assistant' ? 'assistant' : 'user',
      content: s.content ?? '',
      context: Array.isArray(context) ? (context as Entry[]).map((e) => loadEntry(e, s.id, byHash)) : undefined,
      error: typeof error === 'object' && error !== null ? error : undefined,
      modelSlot: s.modelSlot ?? undefined,
      providerName: s.providerName ?? undefined,
      model: s.model ?? undefined,
      sources: Array.isArray(sources) ? sources : [],
      searchNote: s.searchNote ?? undefined,
      activity: Array.isArray(activity) ? activity : [],
      reasoning: s.reasoning ?? undefined,
      branchId: s.branchId ?? undefined,
      action: s.action ?? undefined,
      actionOutput: s.actionOutput === 'text' ? 'text' : undefined,
      displayContent: s.displayContent ?? undefined,
    };
    return defined(message) as unknown as ChatMessage;
  });
}

export interface MissingAttachment {
  sha256: string;
  name: string;
}

const READ_WORKERS = 3;
const reading = new Map<string, Promise<{ mime: string; base64: string } | null>>();

/** One request per hash while it runs, shared by every reload that wants it. */
function readShared(sha: string): Promise<{ mime: string; base64: string } | null> {
  let read = reading.get(sha);
  if (!read) {
    read = readAttachment(sha)
      .catch(() => null)
      .finally(() => reading.delete(sha));
    reading.set(sha, read);
  }
  return read;
}

/** Fills images, pages and files without data from the store, three reads at a time; gives what is missing. */
export async function reloadAttachments(messages: readonly ChatMessage[], cancelled: () => boolean): Promise<MissingAttachment[]> {
  const missing: MissingAttachment[] = [];
  const targets = new Map<string, { name: string; fill(mime: string, base64: string): void }[]>();
  const want = (sha: string | undefined, name: string, fill: (mime: string, base64: string) => void) => {
    if (!sha) {
      missing.push({ sha256: '', name });
      return;
    }
    const list = targets.get(sha) ?? [];
    list.push({ name, fill });
    targets.set(sha, list);
  };
  for (const message of messages) {
    for (const item of message.context ?? []) {
      if (item.kind === 'image' && item.dataUrl === '') want(item.attachmentSha256, item.name, (mime, b64) => (item.dataUrl = `data:${mime};base64,${b64}`));
      else if (item.kind === 'document') {
        for (const page of item.pages) if (page.dataUrl === '') want(page.attachmentSha256, page.name, (mime, b64) => (page.dataUrl = `data:${mime};base64,${b64}`));
      } else if (item.kind === 'file' && item.text === '') want(item.attachmentSha256, item.name, (_mime, b64) => (item.text = base64Utf8(b64)));
    }
  }
  const queue = [...targets];
  const worker = async () => {
    for (let next = queue.shift(); next; next = queue.shift()) {
      const [sha, list] = next;
      const lost = () => missing.push(...list.map((t) => ({ sha256: sha, name: t.name })));
      if (cancelled()) {
        lost();
        continue;
      }
      const data = await readShared(sha);
      if (!data) {
        lost();
        continue;
      }
      for (const target of list) {
        try {
          target.fill(data.mime, data.base64);
        } catch {
          missing.push({ sha256: sha, name: target.name });
        }
      }
    }
  };
  await Promise.all(Array.from({ length: READ_WORKERS }, worker));
  return missing;
}
