import { describe, expect, it } from 'vitest';
import { fromBase64, toBase64 } from './base64';

const binary = (bytes: Uint8Array) => String.fromCharCode(...bytes);

describe('base64', () => {
  it('encodes and decodes as btoa and atob do, for every length up to three blocks and all byte values', () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => 255 - i);
    for (const bytes of [...Array.from({ length: 10 }, (_, n) => all.subarray(0, n)), all, all.subarray(1), all.subarray(2)]) {
      const text = toBase64(bytes);
      expect(text).toBe(btoa(binary(bytes)));
      expect(fromBase64(text)).toEqual(bytes);
    }
  });

  it.each([
    ['unpadded', 'YWI', 'ab'],
    ['with white space', ' YW\nJj\tZA== ', 'abcd'],
    ['empty', '', ''],
  ])('reads %s text as atob does', (_name, text, expected) => {
    expect(new TextDecoder().decode(fromBase64(text))).toBe(expected);
    expect(atob(text)).toBe(expected);
  });

  it.each([['a character outside the alphabet', 'YW-i'], ['a length no encoding gives', 'YWJjZ'], ['padding inside', 'YQ==YQ=='], ['three pads', 'YQ===']])(
    'refuses %s, as atob does',
    (_name, text) => {
      expect(() => fromBase64(text)).toThrow();
      expect(() => atob(text)).toThrow();
    },
  );
});
