// The back-end's reader of page messages ({"id":n,"cmd":name,"args":{...}} or with "raw" and
// "headers"), refusal for refusal: the fake host reads every call as the text a real window
// would post, so what the back-end refuses fails here too (contract/cases/messages.json holds
// both readers to the same answers).

import { fromBase64 } from '../bridge/base64';

/** The back-end's limit of one message, in UTF-8 bytes. */
export const MAX_MESSAGE_BYTES = 32 * 1024 * 1024;

export type BridgeRead =
  | { ok: true; idJson: string; command: string; args: Record<string, unknown> }
  | { ok: true; idJson: string; command: string; raw: Uint8Array; headers: Record<string, string> }
  | { ok: false; idJson: string; error: string };

type Node =
  | { kind: 'object'; entries: [string, Node][] }
  | { kind: 'array' }
  | { kind: 'string'; value: string }
  | { kind: 'number'; raw: string }
  | { kind: 'literal' };

class Fault {
  constructor(readonly text: string) {}
}

const NOT_JSON = new Fault('not JSON');
const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;
const isSpace = (c: string | undefined) => c === ' ' || c === '\t' || c === '\n' || c === '\r';

/** `text` with U+FFFD in place of each lone surrogate half, as the back-end reads every text. */
export function wellFormed(text: string): string {
  let out = '';
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (isHigh(unit) && isLow(text.charCodeAt(i + 1))) {
      out += text[i]! + text[i + 1]!;
      i += 1;
    } else {
      out += isHigh(unit) || isLow(unit) ? '\ufffd' : text[i]!;
    }
  }
  return out;
}

function wellFormedValue(value: unknown): unknown {
  if (typeof value === 'string') return wellFormed(value);
  if (Array.isArray(value)) return value.map(wellFormedValue);
  if (value !== null && typeof value === 'object')
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [wellFormed(k), wellFormedValue(v)]));
  return value;
}

// A strict JSON reader: the grammar and every duplicate key (the first one found is named once the
// whole text has read). A lone surrogate half, escaped or not, reads as U+FFFD; a key is a repeat
// only when it was sent as the same text.
class Reader {
  private at = 0;
  duplicate: string | null = null;

  constructor(private readonly text: string) {}

  read(): Node {
    if (this.text.startsWith('\ufeff')) this.at = 1;
    const value = this.value();
    this.space();
    if (this.at !== this.text.length) throw NOT_JSON;
    return value;
  }

  private space() {
    while (isSpace(this.text[this.at])) this.at += 1;
  }

  private value(): Node {
    this.space();
    const c = this.text[this.at];
    if (c === '{') return this.object();
    if (c === '[') {
      this.at += 1;
      this.space();
      if (this.text[this.at] === ']') {
        this.at += 1;
        return { kind: 'array' };
      }
      for (;;) {
        this.value();
        this.space();
        const next = this.text[this.at++];
        if (next === ']') return { kind: 'array' };
        if (next !== ',') throw NOT_JSON;
      }
    }
    if (c === '"') return { kind: 'string', value: this.string() };
    for (const word of ['true', 'false', 'null']) {
      if (this.text.startsWith(word, this.at)) {
        this.at += word.length;
        return { kind: 'literal' };
      }
    }
    const number = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(this.text.slice(this.at));
    if (!number) throw NOT_JSON;
    this.at += number[0].length;
    if (!Number.isFinite(Number(number[0]))) throw NOT_JSON;
    return { kind: 'number', raw: number[0] };
  }

  private object(): Node {
    this.at += 1;
    const entries: [string, Node][] = [];
    const keys = new Set<string>();
    this.space();
    if (this.text[this.at] === '}') {
      this.at += 1;
      return { kind: 'object', entries };
    }
    for (;;) {
      this.space();
      if (this.text[this.at] !== '"') throw NOT_JSON;
      const start = this.at;
      const key = this.string();
      // Keys that differ only by a lone half were two keys as sent: not a repeat (the later one wins).
      const sent = JSON.parse(this.text.slice(start, this.at)) as string;
      if (keys.has(sent)) this.duplicate ??= key;
      keys.add(sent);
      this.space();
      if (this.text[this.at++] !== ':') throw NOT_JSON;
      entries.push([key, this.value()]);
      this.space();
      const next = this.text[this.at++];
      if (next === '}') return { kind: 'object', entries };
      if (next !== ',') throw NOT_JSON;
    }
  }

  private hex4(): number {
    const digits = this.text.slice(this.at, this.at + 4);
    if (!/^[0-9a-fA-F]{4}$/.test(digits)) throw NOT_JSON;
    this.at += 4;
    return parseInt(digits, 16);
  }

  private string(): string {
    this.at += 1;
    let out = '';
    for (;;) {
      if (this.at >= this.text.length) throw NOT_JSON;
      const unit = this.text.charCodeAt(this.at);
      const c = this.text[this.at++]!;
      if (c === '"') return out;
      if (unit < 0x20) throw NOT_JSON;
      if (isHigh(unit) && isLow(this.text.charCodeAt(this.at))) {
        out += c + this.text[this.at++];
      } else if (isHigh(unit) || isLow(unit)) {
        out += '\ufffd';
      } else if (c !== '\\') {
        out += c;
      } else {
        const escape = this.text[this.at++];
        const simple: Record<string, string> = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' };
        if (escape !== undefined && escape in simple) {
          out += simple[escape];
        } else if (escape === 'u') {
          const first = this.hex4();
          const next = /^\\u[0-9a-fA-F]{4}/.test(this.text.slice(this.at, this.at + 6)) ? parseInt(this.text.slice(this.at + 2, this.at + 6), 16) : -1;
          if (isHigh(first) && isLow(next)) {
            this.at += 6;
            out += String.fromCharCode(first, next);
          } else {
            out += isHigh(first) || isLow(first) ? '\ufffd' : String.fromCharCode(first);
          }
        } else {
          throw NOT_JSON;
        }
      }
    }
  }
}

// The integer "id" at the top level of a message that cannot be read whole, found without
// reading the rest (wherever it stands among the members).
function readableId(text: string): string {
  let at = 0;
  const skip = () => {
    while (isSpace(text[at])) at += 1;
  };
  skip();
  if (text[at] !== '{') return 'null';
  at += 1;
  let depth = 1;
  let keyNext = true;
  while (at < text.length && depth > 0) {
    skip();
    const c = text[at];
    if (c === '"') {
      const isKey = depth === 1 && keyNext;
      const start = (at += 1);
      while (at < text.length && text[at] !== '"') at += text[at] === '\\' ? 2 : 1;
      const inside = text.slice(start, at);
      at += 1;
      keyNext = false;
      if (!isKey || inside !== 'id') continue;
      const m = /^[ \t\n\r]*:[ \t\n\r]*(-?\d+)[ \t\n\r]*[,}]/.exec(text.slice(at, at + 64));
      if (!m) return 'null';
      const digits = m[1]!.replace('-', '');
      if (digits.length > 1 && digits.startsWith('0')) return 'null';
      const value = BigInt(m[1]!);
      return value >= -(2n ** 63n) && value < 2n ** 63n ? m[1]! : 'null';
    }
    if (c === '{' || c === '[') depth += 1;
    else if (c === '}' || c === ']') depth -= 1;
    else if (c === ',' && depth === 1) keyNext = true;
    at += 1;
  }
  return 'null';
}

// Integers as the back-end's JSON library keeps them: 64 bits, signed or unsigned.
function integerId(node: Node | undefined): string | null {
  if (node?.kind !== 'number' || !/^-?\d+$/.test(node.raw)) return null;
  const value = BigInt(node.raw);
  return value >= -(2n ** 63n) && value < 2n ** 64n ? value.toString() : null;
}

// Base64 as the back-end decodes it: canonical, padding only at the end and no stray bits.
function base64Bytes(text: string): Uint8Array | null {
  if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  const padding = text.length - text.replace(/=+$/, '').length;
  if (padding > 0) {
    const last = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'.indexOf(text[text.length - padding - 1]!);
    if (last & (padding === 2 ? 0x0f : 0x03)) return null;
  }
  return fromBase64(text);
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/** Reads one message text as the back-end does; a refusal carries its text and the id when it can be read. */
export function readBridgeMessage(text: string, maxBytes = MAX_MESSAGE_BYTES): BridgeRead {
  const refuse = (idJson: string, error: string): BridgeRead => ({ ok: false, idJson, error });
  const size = text.length > maxBytes / 3 ? utf8Length(text) : text.length;
  if (size > maxBytes) return refuse(readableId(text), `message too large: ${size} bytes, at most ${maxBytes}`);
  const reader = new Reader(text);
  let top: Node;
  try {
    top = reader.read();
  } catch (fault) {
    if (!(fault instanceof Fault)) throw fault;
    return refuse(readableId(text), `malformed message: ${fault.text}`);
  }
  if (reader.duplicate !== null) return refuse(readableId(text), `malformed message: duplicate key \`${reader.duplicate}\``);
  if (top.kind !== 'object') return refuse('null', 'malformed message: not an object');
  const field = new Map(top.entries);
  const idJson = integerId(field.get('id'));
  if (idJson === null) return refuse('null', 'malformed message: no numeric "id"');
  const cmd = field.get('cmd');
  if (cmd?.kind !== 'string' || cmd.value === '') return refuse(idJson, 'malformed message: no "cmd" text');
  const decoded = wellFormedValue(JSON.parse(text.replace(/^\ufeff/, ''))) as Record<string, unknown>;
  if (field.has('raw')) {
    const raw = field.get('raw')!;
    const bytes = raw.kind === 'string' ? base64Bytes(raw.value) : null;
    if (!bytes) return refuse(idJson, 'malformed message: "raw" is not Base64 text');
    const headers: Record<string, string> = {};
    const given = field.get('headers');
    if (given !== undefined) {
      if (given.kind !== 'object') return refuse(idJson, 'malformed message: "headers" is not an object');
      for (const [name, value] of given.entries) {
        if (value.kind !== 'string') return refuse(idJson, `malformed message: header ${name} is not text`);
        headers[name] = value.value;
      }
    }
    return { ok: true, idJson, command: cmd.value, raw: bytes, headers };
  }
  const args = field.get('args');
  if (args !== undefined && args.kind !== 'object') return refuse(idJson, 'malformed message: "args" is not an object');
  return { ok: true, idJson, command: cmd.value, args: (decoded.args ?? {}) as Record<string, unknown> };
}

/** The answer the back-end posts for a refused message. */
export function bridgeErrorReply(idJson: string, error: string): string {
  return `{"id":${idJson},"ok":false,"error":${JSON.stringify(error)}}`;
}
