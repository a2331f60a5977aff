import { describe, expect, it } from 'vitest';
import { charsForTokens, tokensForChars, wholeTokensOfChars } from './tokenEstimate';

describe('token estimate at 2.3 characters per token', () => {
  // Each row is a length where floating-point 2.3 comes out one off.
  it.each([
    [230, 100, 100],
    [69, 30, 30],
    [2300, 1000, 1000],
    [161_000, 70_000, 70_000],
    [231, 101, 100],
    [0, 0, 0],
  ])('%s characters: ceil %s, floor %s tokens', (characters, ceil, floor) => {
    expect(tokensForChars(characters)).toBe(ceil);
    expect(wholeTokensOfChars(characters)).toBe(floor);
  });

  it.each([
    [100, 230],
    [50, 115],
    [69_992, 160_981],
    [0, 0],
  ])('%s tokens hold %s characters', (tokens, characters) => {
    expect(charsForTokens(tokens)).toBe(characters);
  });
});
