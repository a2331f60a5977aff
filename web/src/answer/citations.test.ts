import { describe, expect, it } from 'vitest';
import { removeCitationMarkers } from './citations';

describe('removeCitationMarkers', () => {
  it.each([
    ['private-use cite run', 'Paris is big\uE200cite\uE202turn0search3\uE201.', 'Paris is big.'],
    ['stray private-use characters', 'a\uE000b\uF8FFc', 'abc'],
    ['bracketed cite, any case', 'Fact [CITE: source 1] here', 'Fact here'],
    ['parenthesised citation', 'Fact (citation: x, y) here', 'Fact here'],
    ['contentReference and oaicite', 'A [contentReference 3] B [oaicite:7] C', 'A B C'],
    ['bracketed turn reference', 'See [turn2search4] and (turn1fetch)', 'See and'],
    ['angle segments', 'Text ⧼anything at all⧽ end', 'Text end'],
    ['cite turn words', 'Result cite turn0search1 is here', 'Result is here'],
    ['bare turn words need a final digit', 'turn3fetch12 stays? turn3fetch stays', 'stays? turn3fetch stays'],
    ['space before punctuation and trailing spaces', 'one  , \t two ! \nthree   \n', 'one, two!\nthree'],
    ['ordinary brackets stay', 'Use [docs](https://x.org) (see above)', 'Use [docs](https://x.org) (see above)'],
  ])('%s', (_name, input, expected) => {
    expect(removeCitationMarkers(input)).toBe(expected);
  });

  it('keeps the spacing that carries structure: indentation and fenced code', () => {
    const text = [
      '- item [cite: 1]',
      '  - nested  item',
      '',
      '```python',
      'def f():',
      '    return a  ,  b   ',
      '```',
    ].join('\n');
    expect(removeCitationMarkers(text)).toBe(
      ['- item', '  - nested item', '', '```python', 'def f():', '    return a  ,  b   ', '```'].join('\n'),
    );
  });
});
