// Reading text files of unknown encoding: binary signatures, UTF-16 with or without a byte
// order mark, then UTF-8, Windows-1252 and (for DOS batch and info files) code pages 850/437.
import { CP437_HIGH, CP850_HIGH, WINDOWS_1252_HIGH, decodeSingleByte } from './codePages';
import { ENCODING_SAMPLE_BYTES } from './contextItems';

export interface DecodedText {
  text: string;
  encoding: string;
  truncated: boolean;
}

const SIGNATURES: readonly number[][] = [
  [0x50, 0x4b, 0x03, 0x04],
  [0xd0, 0xcf, 0x11, 0xe0],
  [0x25, 0x50, 0x44, 0x46],
  [0x89, 0x50, 0x4e, 0x47],
  [0xff, 0xd8, 0xff],
  [0x47, 0x49, 0x46, 0x38],
  [0x52, 0x49, 0x46, 0x46],
  [0x4d, 0x5a],
  [0x7f, 0x45, 0x4c, 0x46],
  [0x1f, 0x8b],
  [0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c],
  [0x49, 0x49, 0x2a, 0x00],
  [0x4d, 0x4d, 0x00, 0x2a],
  [0x52, 0x61, 0x72, 0x21],
];

export function hasBinarySignature(bytes: Uint8Array): boolean {
  return SIGNATURES.some((sig) => sig.length <= bytes.length && sig.every((b, i) => bytes[i] === b));
}

const isPrintableCode = (c: number) => c >= 32 || c === 9 || c === 10 || c === 13 || c === 12;

/** The share of printable characters. */
function printableShare(text: string): number {
  if (text.length === 0) return 1;
  let controls = 0;
  for (let i = 0; i < text.length; i += 1) if (!isPrintableCode(text.charCodeAt(i))) controls += 1;
  return 1 - controls / text.length;
}

/** At most 1 % of the characters are control characters other than tab, line and form breaks. */
const acceptable = (share: number) => 1 - share <= 0.01;

function strictDecode(encoding: string, bytes: Uint8Array): string | null {
  try {
    return new TextDecoder(encoding, { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

/** Length without an incomplete UTF-8 sequence at the end (at most 3 bytes are dropped). */
export function completeUtf8Length(bytes: Uint8Array, length = bytes.length): number {
  for (let back = 1; back <= 3 && back <= length; back += 1) {
    const b = bytes[length - back]!;
    if ((b & 0xc0) === 0x80) continue;
    if (b < 0xc0) return length;
    const needed = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
    return needed > back ? length - back : length;
  }
  return length;
}

function utf16Order(bytes: Uint8Array, sample: Uint8Array): 'le' | 'be' | null {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return 'le';
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return 'be';
  if (sample.length < 8 || sample.length % 2 !== 0) return null;
  const span = Math.min(sample.length, 4096);
  const pairs = Math.floor(span / 2);
  let zeroSecond = 0;
  let zeroFirst = 0;
  for (let i = 0; i + 1 < span; i += 2) {
    if (sample[i + 1] === 0) zeroSecond += 1;
    if (sample[i] === 0) zeroFirst += 1;
  }
  if (zeroSecond / pairs > 0.55) return 'le';
  if (zeroFirst / pairs > 0.55) return 'be';
  return null;
}

function decodeUtf16(bytes: Uint8Array, n: number, order: 'le' | 'be'): DecodedText | null {
  if (bytes.length % 2 !== 0) return null;
  let end = Math.max(2, n - (n % 2));
  // A cut between the halves of a surrogate pair is the limit's doing, not a fault of the file.
  if (end < bytes.length && end >= 2) {
    const unit = order === 'le' ? bytes[end - 2]! | (bytes[end - 1]! << 8) : (bytes[end - 2]! << 8) | bytes[end - 1]!;
    if (unit >= 0xd800 && unit <= 0xdbff) end -= 2;
  }
  const text = strictDecode(order === 'le' ? 'utf-16le' : 'utf-16be', bytes.subarray(0, end));
  if (text === null || !acceptable(printableShare(text))) return null;
  return { text, encoding: order === 'le' ? 'UTF-16LE' : 'UTF-16BE', truncated: end < bytes.length };
}

type Candidate = 'UTF-8' | 'Windows-1252' | 'CP850' | 'CP437';

const DOS_HINTS = new Set(['bat', 'cmd', 'nfo', 'diz']);

function chooseEncoding(bytes: Uint8Array, sample: Uint8Array, hint: string): Candidate | null {
  // A sample that ends inside a character is still UTF-8: the cut is ours.
  const whole = sample.length < bytes.length ? sample.subarray(0, completeUtf8Length(sample)) : sample;
  const utf8 = strictDecode('utf-8', whole);
  if (utf8 !== null && acceptable(printableShare(utf8))) return 'UTF-8';
  const scored: [Candidate, number][] = [['Windows-1252', printableShare(decodeSingleByte(sample, WINDOWS_1252_HIGH))]];
  if (DOS_HINTS.has(hint.toLowerCase())) {
    scored.push(['CP850', printableShare(decodeSingleByte(sample, CP850_HIGH)) + 0.1]);
    scored.push(['CP437', printableShare(decodeSingleByte(sample, CP437_HIGH)) + 0.1]);
  }
  let best: [Candidate, number] | null = null;
  for (const candidate of scored) {
    if (!acceptable(candidate[1] - (candidate[0].startsWith('CP') ? 0.1 : 0))) continue;
    if (!best || candidate[1] > best[1]) best = candidate;
  }
  return best ? best[0] : null;
}

export function decodeTextBytes(
  bytes: Uint8Array,
  { limit, hint = '' }: { limit: number; hint?: string },
): DecodedText | null {
  if (bytes.length === 0) return { text: '', encoding: 'ASCII', truncated: false };
  if (hasBinarySignature(bytes)) return null;
  const n = Math.min(bytes.length, Math.max(0, Math.floor(limit)));
  const sample = bytes.subarray(0, ENCODING_SAMPLE_BYTES);
  const order = utf16Order(bytes, sample);
  if (order) return decodeUtf16(bytes, n, order);
  const encoding = chooseEncoding(bytes, sample, hint);
  if (!encoding) return null;
  const truncated = n < bytes.length;
  let text: string;
  switch (encoding) {
    case 'UTF-8':
      text = new TextDecoder('utf-8').decode(bytes.subarray(0, truncated ? completeUtf8Length(bytes, n) : n));
      break;
    case 'Windows-1252':
      text = decodeSingleByte(bytes.subarray(0, n), WINDOWS_1252_HIGH);
      break;
    case 'CP850':
      text = decodeSingleByte(bytes.subarray(0, n), CP850_HIGH);
      break;
    case 'CP437':
      text = decodeSingleByte(bytes.subarray(0, n), CP437_HIGH);
      break;
  }
  return { text, encoding, truncated };
}
