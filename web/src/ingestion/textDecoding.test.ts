// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { CP437_HIGH, CP850_HIGH } from './codePages';
import { decodeTextBytes } from './textDecoding';

const ascii = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const utf16le = (s: string) => new Uint8Array(Uint16Array.from(s, (c) => c.charCodeAt(0)).buffer);
const utf8 = (s: string) => new TextEncoder().encode(s);
const LIMIT = 161_000;

describe('decodeTextBytes', () => {
  it.each([
    ['UTF-8 with a byte order mark', Uint8Array.of(0xef, 0xbb, 0xbf, ...utf8('Grüße')), 'txt', { text: 'Grüße', encoding: 'UTF-8' }],
    ['CP850 in a .bat', ascii('echo F\x81r M\x84rz'), 'bat', { text: 'echo Für März', encoding: 'CP850' }],
    ['the same bytes in a .txt', ascii('echo F\x81r M\x84rz'), 'txt', { text: 'echo F\u0081r M„rz', encoding: 'Windows-1252' }],
    ['Windows-1252 umlauts', ascii('Gr\xfc\xdfe \x80'), 'txt', { text: 'Grüße €', encoding: 'Windows-1252' }],
    ['UTF-16LE with a mark', Uint8Array.of(0xff, 0xfe, ...utf16le('Hallo Welt')), 'txt', { text: 'Hallo Welt', encoding: 'UTF-16LE' }],
    ['UTF-16LE without a mark', utf16le('plain text here'), 'txt', { text: 'plain text here', encoding: 'UTF-16LE' }],
    ['UTF-16BE without a mark', utf16le('plain text here').map((_b, i, a) => a[i ^ 1]!), 'txt', { text: 'plain text here', encoding: 'UTF-16BE' }],
    ['no bytes', new Uint8Array(0), 'txt', { text: '', encoding: 'ASCII', truncated: false }],
  ])('%s', (_name, bytes, hint, expected) => {
    expect(decodeTextBytes(bytes, { limit: LIMIT, hint })).toMatchObject(expected);
  });

  it.each([
    ['"MZ" at the start', ascii('MZ this is text')],
    ['a PDF signature', ascii('%PDF-1.7 text')],
    ['UTF-16LE of odd length', Uint8Array.of(...utf16le('some plain text'), 0x41)],
    ['a file of control characters', Uint8Array.from({ length: 200 }, (_v, i) => (i % 3 === 0 ? 1 : 65))],
  ])('gives null for %s', (_name, bytes) => {
    expect(decodeTextBytes(bytes, { limit: LIMIT, hint: 'txt' })).toBeNull();
  });

  it('cuts 200,000 ASCII bytes to 161,000 characters', () => {
    const result = decodeTextBytes(new Uint8Array(200_000).fill(0x61), { limit: LIMIT, hint: 'txt' })!;
    expect(result.text.length).toBe(161_000);
    expect(result.truncated).toBe(true);
  });

  it('reads 300 KB of German UTF-8 with an "ä" across byte 131,072 as UTF-8, ending on a whole character', () => {
    const german = utf8('Größenänderung der Straße über Äcker, ');
    const head = new Uint8Array(131_071);
    for (let at = 0; at < head.length; at += german.length) head.set(german.subarray(0, head.length - at), at);
    head.fill(0x20, head.length - german.length);
    const tail = new Uint8Array(170_000);
    for (let at = 0; at < tail.length; at += german.length) tail.set(german.subarray(0, tail.length - at), at);
    tail.fill(0x20, tail.length - german.length);
    const bytes = new Uint8Array(head.length + 2 + tail.length);
    bytes.set(head);
    bytes.set([0xc3, 0xa4], head.length);
    bytes.set(tail, head.length + 2);
    expect([bytes[131_071], bytes[131_072]]).toEqual([0xc3, 0xa4]);
    for (const limit of [161_000, 131_072]) {
      const result = decodeTextBytes(bytes, { limit, hint: 'txt' })!;
      expect(result.encoding).toBe('UTF-8');
      expect(result.text).not.toContain('\ufffd');
      expect(result.text).toContain('Größenänderung');
      expect(result.truncated).toBe(true);
    }
  });

  it('does not end a cut UTF-16 text with half of a surrogate pair', () => {
    const bytes = Uint8Array.of(0xff, 0xfe, ...utf16le('abc'), 0x3d, 0xd8, 0x4b, 0xdc, ...utf16le('more text'));
    expect(decodeTextBytes(bytes, { limit: 10, hint: 'txt' })).toEqual({ text: 'abc', encoding: 'UTF-16LE', truncated: true });
  });

  it('ships both 128-entry DOS tables', () => {
    expect([...CP437_HIGH].length).toBe(128);
    expect([...CP850_HIGH].length).toBe(128);
    // Where the two tables differ: 0x9B, 0xB5, 0xE0.
    expect([CP437_HIGH[0x1b], CP437_HIGH[0x35], CP437_HIGH[0x60]]).toEqual(['¢', '╡', 'α']);
    expect([CP850_HIGH[0x1b], CP850_HIGH[0x35], CP850_HIGH[0x60]]).toEqual(['ø', 'Á', 'Ó']);
  });
});
