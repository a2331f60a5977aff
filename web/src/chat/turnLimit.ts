// The session store refuses a turn whose request is above 2 MiB as compact JSON in UTF-8. A
// refused message would stay unsaved and go along with every later turn, refused again each
// time, so a message too large is shortened here instead: its text is cut at a character
// boundary and marked, until the whole request fits.
import type { StoredMessage } from './storedMessages';

export const SESSION_PAYLOAD_LIMIT = 2_097_152;

/** The bytes one code point takes inside a JSON string literal, as UTF-8. */
function encodedSize(codePoint: number): number {
  if (codePoint === 0x22 || codePoint === 0x5c) return 2;
  if (codePoint < 0x20) return [8, 9, 10, 12, 13].includes(codePoint) ? 2 : 6;
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  // A lone surrogate is written as a \u escape.
  if (codePoint >= 0xd800 && codePoint <= 0xdfff) return 6;
  return codePoint < 0x10000 ? 3 : 4;
}

export const jsonBytes = (value: unknown) => new TextEncoder().encode(JSON.stringify(value)).length;

/** The longest start of `text` whose JSON string body takes at most `budget` bytes; whole characters only. */
export function cutToJsonBytes(text: string, budget: number): string {
  let used = 0;
  let end = 0;
  for (const char of text) {
    used += encodedSize(char.codePointAt(0)!);
    if (used > budget) break;
    end += char.length;
  }
  return text.slice(0, end);
}

/**
 * Shortens the largest texts of `messages` (content and reasoning) until `measure` of the request
 * fits `limit`; answers whether anything was cut. The mark ends every shortened text.
 */
export function fitToLimit(messages: StoredMessage[], measure: () => number, mark: string, limit = SESSION_PAYLOAD_LIMIT): boolean {
  const fields = messages
    .flatMap((m) => (['content', 'reasoning'] as const).map((field) => ({ m, field, size: jsonBytes(m[field] ?? '') })))
    .sort((a, b) => b.size - a.size);
  const suffix = `\n\n${mark}`;
  const suffixSize = jsonBytes(suffix) - 2;
  let cut = false;
  for (const { m, field, size } of fields) {
    const over = measure() - limit;
    if (over <= 0) break;
    const text = m[field];
    // A text no longer than the mark gains nothing from a cut.
    if (!text || size - 2 <= suffixSize) continue;
    m[field] = cutToJsonBytes(text, Math.max(0, size - 2 - over - suffixSize)) + suffix;
    cut = true;
  }
  return cut;
}
