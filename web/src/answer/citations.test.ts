import { describe, expect, it } from 'vitest';
import { CitationRemover, removeCitationMarkers } from './citations';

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

  it('lets no marker reach past a blank line', () => {
    expect(removeCitationMarkers('Open [cite: never closed\n\nNext paragraph] stays')).toBe('Open [cite: never closed\n\nNext paragraph] stays');
  });

  it('gives the same text when fed a growing answer piece by piece', () => {
    const text = [
      'Intro\uE200cite\uE202turn0search1\uE201 text  .',
      '',
      '```js',
      'let  a = 1 ;',
      '',
      '   indented  [cite: 2]',
      '```',
      '',
      '- item (citation: x)',
      '  - nested   item ⧼seg',
      'ment⧽ end',
      '',
      '',
      'Last line turn1fetch2 !',
    ].join('\n');
    for (const step of [1, 4, 11]) {
      const remover = new CitationRemover();
      for (let end = step; end < text.length + step; end += step) {
        const prefix = text.slice(0, end);
        expect(remover.remove(prefix), JSON.stringify(prefix)).toBe(removeCitationMarkers(prefix));
      }
    }
  });
});
