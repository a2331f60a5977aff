// The session store refuses a turn whose request is above 2 MiB as compact JSON in UTF-8. A
// refused message would stay unsaved and go along with every later turn, refused again each
// time. So a turn is split into requests that each fit, and a message that alone is too large is
// shortened: its longest texts, wherever they sit (its own fields, or strings inside its JSON
// fields such as the context items), are cut at a character boundary and marked.
import type { StoredMessage } from './storedMessages';

export const SESSION_PAYLOAD_LIMIT = 2_097_152;

/** Texts up to this many characters are never cut: ids, hashes, kinds, names and the like stay whole. */
export const KEEP_WHOLE_CHARS = 256;

/** A JSON string body for one code point, as JSON.stringify (and the store) writes it. */
function escapeOnce(codePoint: number): string {
  return JSON.stringify(String.fromCodePoint(codePoint)).slice(1, -1);
}

const sizes = new Map<number, number>();

/**
 * The bytes one code point takes in the request as UTF-8 when it sits `depth` JSON strings deep:
 * 1 in a field of the request, 2 in a string inside a JSON text that is itself a field, where each
 * escape is escaped again.
 */
function encodedSize(codePoint: number, depth: number): number {
  const key = codePoint * 4 + depth;
  let size = sizes.get(key);
  if (size === undefined) {
    const escaped = escapeOnce(codePoint);
    size = 0;
    if (depth === 1) {
      size = new TextEncoder().encode(escaped).length;
    } else {
      for (const char of escaped) size += encodedSize(char.codePointAt(0)!, depth - 1);
    }
    sizes.set(key, size);
  }
  return size;
}

export const jsonBytes = (value: unknown) => new TextEncoder().encode(JSON.stringify(value)).length;

function textBytes(text: string, depth: number): number {
  let used = 0;
  for (const char of text) used += encodedSize(char.codePointAt(0)!, depth);
  return used;
}

/** The longest start of `text` whose JSON string body takes at most `budget` bytes `depth` strings deep; whole characters only. */
export function cutToJsonBytes(text: string, budget: number, depth = 1): string {
  let used = 0;
  let end = 0;
  for (const char of text) {
    used += encodedSize(char.codePointAt(0)!, depth);
    if (used > budget) break;
    end += char.length;
  }
  return text.slice(0, end);
}

/** One text of a message that a cut may shorten. */
interface Leaf {
  text: string;
  depth: number;
  set(text: string): void;
}

/** The strings inside `value`; setting one assigns it in place and then calls `changed`. */
function stringLeaves(value: unknown, depth: number, assign: (text: string) => void, changed: () => void, out: Leaf[]): void {
  if (typeof value === 'string') out.push({ text: value, depth, set: (t) => (assign(t), changed()) });
  else if (Array.isArray(value)) value.forEach((item, i) => stringLeaves(item, depth, (t) => (value[i] = t), changed, out));
  else if (typeof value === 'object' && value !== null) {
    const record = value as Record<string, unknown>;
    for (const key of Object.keys(record)) stringLeaves(record[key], depth, (t) => (record[key] = t), changed, out);
  }
}

/**
 * Every text of `message`: its string fields, and the strings inside its JSON text fields (their
 * names end in "Json"), which are written back whole after a cut. Attachment references are not
 * texts to cut.
 */
function leavesOf(message: StoredMessage): Leaf[] {
  const leaves: Leaf[] = [];
  const record = message as unknown as Record<string, unknown>;
  for (const [field, value] of Object.entries(record)) {
    if (typeof value !== 'string' || field === 'attachments') continue;
    let parsed: unknown;
    if (field.endsWith('Json')) {
      try {
        parsed = JSON.parse(value);
      } catch {
        parsed = undefined;
      }
    }
    if (typeof parsed === 'object' && parsed !== null) {
      // A change to an inner string rewrites the field; the value tree is shared by its leaves.
      stringLeaves(parsed, 2, () => {}, () => (record[field] = JSON.stringify(parsed)), leaves);
    } else {
      leaves.push({ text: value, depth: 1, set: (t) => (record[field] = t) });
    }
  }
  return leaves;
}

/**
 * Shortens the longest texts of `message` until `measure` fits `limit`; answers whether anything
 * was cut. The mark ends every shortened text. A text changes only its own bytes in the request,
 * so each cut takes exactly what is over.
 */
export function shortenMessage(message: StoredMessage, measure: () => number, mark: string, limit = SESSION_PAYLOAD_LIMIT): boolean {
  const suffix = `\n\n${mark}`;
  const leaves = leavesOf(message)
    .filter((leaf) => [...leaf.text].length > KEEP_WHOLE_CHARS)
    .map((leaf) => ({ leaf, size: textBytes(leaf.text, leaf.depth) }))
    .sort((a, b) => b.size - a.size);
  let cut = false;
  for (const { leaf, size } of leaves) {
    const over = measure() - limit;
    if (over <= 0) break;
    const suffixSize = textBytes(suffix, leaf.depth);
    // A text no longer than the mark gains nothing from a cut.
    if (size <= suffixSize) continue;
    leaf.set(cutToJsonBytes(leaf.text, Math.max(0, size - over - suffixSize), leaf.depth) + suffix);
    cut = true;
  }
  return cut;
}

export interface TurnRequest {
  newMessages: StoredMessage[];
}

/**
 * The requests that store `request`'s turn, each within `limit`: the new messages in their order,
 * as many to a request as fit, the rest of the request repeated. A message too large for a request
 * of its own is shortened. An empty turn is one request.
 */
export function splitTurn<T extends TurnRequest>(request: T, mark: string, limit = SESSION_PAYLOAD_LIMIT): { requests: T[]; shortened: boolean } {
  const requests: T[] = [];
  let shortened = false;
  let current: T = { ...request, newMessages: [] };
  const bare = jsonBytes(current);
  let size = bare;
  for (const message of request.newMessages) {
    const alone = { ...request, newMessages: [message] };
    if (jsonBytes(alone) > limit) shortened = shortenMessage(message, () => jsonBytes(alone), mark, limit) || shortened;
    // One more message adds its own bytes and, after the first, a comma.
    const adds = jsonBytes(message) + (current.newMessages.length > 0 ? 1 : 0);
    if (current.newMessages.length > 0 && size + adds > limit) {
      requests.push(current);
      current = { ...request, newMessages: [] };
      size = bare;
      size += adds - 1;
    } else size += adds;
    current.newMessages.push(message);
  }
  requests.push(current);
  return { requests, shortened };
}
