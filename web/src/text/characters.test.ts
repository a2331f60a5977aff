import { describe, expect, it } from 'vitest';
import { charCount, firstChars, longerThan } from './characters';

const E = '\u{1F600}'; // two UTF-16 units

describe('characters', () => {
  it.each<[string, number, string, boolean]>([
    // text, limit, first characters, longer than the limit
    [`ab${E}cd`, 3, `ab${E}`, true],
    [`ab${E}`, 2, 'ab', true],
    [`ab${E}`, 3, `ab${E}`, false],
    [E.repeat(4), 4, E.repeat(4), false],
    [E.repeat(4), 3, E.repeat(3), true],
    ['abc', 0, '', true],
    ['', 0, '', false],
    // A lone half already in the text is one character; no cut makes a new one.
    ['a\ud83d', 1, 'a', true],
    ['\ude00b', 1, '\ude00', true],
  ])('%j cut to %i', (text, limit, first, longer) => {
    expect(firstChars(text, limit)).toBe(first);
    expect(longerThan(text, limit)).toBe(longer);
    expect(charCount(text) > limit).toBe(longer);
  });
});
