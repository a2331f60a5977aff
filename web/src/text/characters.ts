// Lengths and cuts of texts in characters (code points), never in UTF-16 units: a cut between the
// two halves of a surrogate pair leaves a lone surrogate, which the back-end's JSON reader refuses
// together with the whole message that carries it.

const isHighSurrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLowSurrogate = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

/** How many UTF-16 units the first `limit` characters of `text` take. */
function unitsOf(text: string, limit: number): number {
  let units = 0;
  for (let chars = 0; chars < limit && units < text.length; chars += 1) {
    const pair = isHighSurrogate(text.charCodeAt(units)) && isLowSurrogate(text.charCodeAt(units + 1));
    units += pair ? 2 : 1;
  }
  return units;
}

/** The first `limit` characters of `text` (all of it when it is not longer). */
export function firstChars(text: string, limit: number): string {
  if (text.length <= limit) return text;
  return text.slice(0, unitsOf(text, Math.max(0, Math.floor(limit))));
}

/** Whether `text` has more than `limit` characters. */
export function longerThan(text: string, limit: number): boolean {
  return text.length > limit && unitsOf(text, limit) < text.length;
}

/** The number of characters of `text`. */
export function charCount(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i += 1) {
    if (isHighSurrogate(text.charCodeAt(i)) && isLowSurrogate(text.charCodeAt(i + 1))) i += 1;
    count += 1;
  }
  return count;
}
