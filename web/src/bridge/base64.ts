// Base64 for the bytes that cross the bridge and the texts the store keeps. By table, not through
// btoa/atob over a string of one character per byte: for a turn of megabytes that string and its
// copies cost seconds of allocation where a browser's or a test's btoa is not native.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const ENCODE = Uint8Array.from(ALPHABET, (c) => c.charCodeAt(0));
const DECODE = new Int16Array(128).fill(-1);
for (let i = 0; i < ALPHABET.length; i += 1) DECODE[ALPHABET.charCodeAt(i)] = i;
const PAD = '='.charCodeAt(0);
const ascii = new TextDecoder('ascii');

/** The Base64 text of `bytes`, padded. */
export function toBase64(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  let o = 0;
  let i = 0;
  for (const whole = bytes.length - (bytes.length % 3); i < whole; i += 3) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out[o++] = ENCODE[n >> 18]!;
    out[o++] = ENCODE[(n >> 12) & 63]!;
    out[o++] = ENCODE[(n >> 6) & 63]!;
    out[o++] = ENCODE[n & 63]!;
  }
  if (i < bytes.length) {
    const two = i + 1 < bytes.length;
    const n = (bytes[i]! << 16) | (two ? bytes[i + 1]! << 8 : 0);
    out[o++] = ENCODE[n >> 18]!;
    out[o++] = ENCODE[(n >> 12) & 63]!;
    out[o++] = two ? ENCODE[(n >> 6) & 63]! : PAD;
    out[o++] = PAD;
  }
  return ascii.decode(out);
}

/**
 * The bytes of a Base64 text, padded or not; white space is skipped. Anything else outside the
 * alphabet, or a length no encoding gives, is refused as atob refuses it.
 */
export function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const values = new Uint8Array(text.length);
  let count = 0;
  let padding = 0;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0c || code === 0x0d) continue;
    if (code === PAD) {
      padding += 1;
      continue;
    }
    const value = code < 128 ? DECODE[code]! : -1;
    if (value < 0 || padding > 0) throw new DOMException('The string to be decoded is not correctly encoded.', 'InvalidCharacterError');
    values[count++] = value;
  }
  if (count % 4 === 1 || padding > 2 || (padding > 0 && (count + padding) % 4 !== 0))
    throw new DOMException('The string to be decoded is not correctly encoded.', 'InvalidCharacterError');
  const bytes = new Uint8Array(Math.floor((count * 3) / 4));
  let b = 0;
  let i = 0;
  for (const whole = count - (count % 4); i < whole; i += 4) {
    const n = (values[i]! << 18) | (values[i + 1]! << 12) | (values[i + 2]! << 6) | values[i + 3]!;
    bytes[b++] = n >> 16;
    bytes[b++] = (n >> 8) & 255;
    bytes[b++] = n & 255;
  }
  if (count - i >= 2) {
    const n = (values[i]! << 18) | (values[i + 1]! << 12) | (count - i === 3 ? values[i + 2]! << 6 : 0);
    bytes[b++] = n >> 16;
    if (count - i === 3) bytes[b++] = (n >> 8) & 255;
  }
  return bytes;
}
