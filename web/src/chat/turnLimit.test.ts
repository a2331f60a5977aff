import { describe, expect, it } from 'vitest';
import type { StoredMessage } from './storedMessages';
import { cutToJsonBytes, fitToLimit, jsonBytes } from './turnLimit';

const body = (text: string) => jsonBytes(text) - 2;

describe('cutting a text to a JSON size', () => {
  // Each text's characters take different room once escaped: the cut must count what the store counts.
  it.each<[string, string]>([
    ['plain', 'abcdefghij'.repeat(10)],
    ['quotes and reverse solidi', '"\\'.repeat(50)],
    ['short and long control escapes', '\n\u0001\t\u001f'.repeat(30)],
    ['two- and three-byte characters', 'äö€'.repeat(40)],
    ['surrogate pairs', '\u{1F600}'.repeat(40)],
    ['a lone surrogate', `ab${'\uD83D'}cd`.repeat(30)],
  ])('%s: the longest start that fits, whole characters only', (_name, text) => {
    for (const budget of [0, 1, 7, 33, 100]) {
      const cut = cutToJsonBytes(text, budget);
      expect(text.startsWith(cut)).toBe(true);
      expect(body(cut)).toBeLessThanOrEqual(budget);
      const next = [...text.slice(cut.length)][0];
      if (next !== undefined) expect(body(cut + next)).toBeGreaterThan(budget);
      if (/[\uD800-\uDBFF]$/.test(cut)) expect(text.charAt(cut.length)).not.toMatch(/[\uDC00-\uDFFF]/);
    }
  });
});

describe('fitting a turn to the limit', () => {
  const message = (content: string, reasoning: string | null = null) => ({ id: 'm', content, reasoning }) as StoredMessage;

  it('shortens the largest texts first and leaves the turn as full as the limit allows', () => {
    const small = message('kurz');
    const big = message('x'.repeat(3_000), '\u{1F600}'.repeat(1_000));
    const request = { newMessages: [small, big] };
    expect(fitToLimit(request.newMessages, () => jsonBytes(request), 'MARK', 5_000)).toBe(true);
    expect(jsonBytes(request)).toBeLessThanOrEqual(5_000);
    expect(jsonBytes(request)).toBeGreaterThan(5_000 - 4);
    expect(small.content).toBe('kurz');
    expect(big.reasoning).toMatch(/^(\u{1F600})+\n\nMARK$/u);
    expect(big.content).toBe('x'.repeat(3_000));
  });

  it('cuts nothing when the turn fits, and empties a text that alone is too much', () => {
    const fits = { newMessages: [message('a'.repeat(100))] };
    expect(fitToLimit(fits.newMessages, () => jsonBytes(fits), 'MARK', jsonBytes(fits))).toBe(false);
    const over = { newMessages: [message('a'.repeat(100), 'b'.repeat(100))] };
    expect(fitToLimit(over.newMessages, () => jsonBytes(over), 'MARK', jsonBytes(over) - 150)).toBe(true);
    expect(over.newMessages[0]).toMatchObject({ content: '\n\nMARK', reasoning: expect.stringMatching(/^b+\n\nMARK$/) });
    expect(jsonBytes(over)).toBeLessThanOrEqual(jsonBytes({ newMessages: [message('a'.repeat(100), 'b'.repeat(100))] }) - 150);
  });
});
