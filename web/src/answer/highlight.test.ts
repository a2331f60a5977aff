import { describe, expect, it } from 'vitest';
import { CODE_GROUP_LINES, codeBody, fenceClosed, highlightCode, highlightGroup, languageLabel } from './highlight';

const classesOf = (html: string) =>
  Array.from(new DOMParser().parseFromString(`<code>${html}</code>`, 'text/html').querySelectorAll('span[class^="hl-"]'), (s) => [
    s.className,
    s.textContent,
  ]);

describe('highlightCode', () => {
  it('counts "#" as a comment only in the languages that have it', () => {
    expect(classesOf(highlightCode('x = 1 # note', 'python'))).toContainEqual(['hl-comment', '# note']);
    const js = classesOf(highlightCode('x = 1 # note "s"', 'javascript'));
    expect(js.some(([cls]) => cls === 'hl-comment')).toBe(false);
    // Scanning goes on after a marker that is not a comment here.
    expect(js).toContainEqual(['hl-string', '"s"']);
  });

  it('counts "--" as a comment only in SQL-like languages', () => {
    expect(classesOf(highlightCode('SELECT 1 -- why', 'sql'))).toEqual([
      ['hl-keyword', 'SELECT'],
      ['hl-number', '1'],
      ['hl-comment', '-- why'],
    ]);
    expect(classesOf(highlightCode('i--; // done', 'js'))).toEqual([['hl-comment', '// done']]);
  });

  it('colours keywords of the family only, and hex before decimal', () => {
    expect(classesOf(highlightCode('fn main() { let x = 0x1F; }', 'rs'))).toEqual([
      ['hl-keyword', 'fn'],
      ['hl-keyword', 'let'],
      ['hl-number', '0x1F'],
    ]);
    expect(classesOf(highlightCode('def x', 'go'))).toEqual([]);
    expect(classesOf(highlightCode('None none', 'py'))).toEqual([['hl-keyword', 'None']]);
  });

  it('splits a token that spans lines into one span per line and drops one trailing empty line', () => {
    const html = highlightCode('/* a\nb */ x\n\n', 'c');
    expect(html).toBe(
      '<span class="code-line"><span class="hl-comment">/* a</span></span>\n' +
        '<span class="code-line"><span class="hl-comment">b */</span> x</span>\n' +
        '<span class="code-line"></span>',
    );
  });

  it('only escapes plain languages and escapes every special character', () => {
    expect(highlightCode('if <a href="x">\'&\'</a> # 1', 'text')).toBe(
      '<span class="code-line">if &lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt; # 1</span>',
    );
    expect(highlightCode('"<b>"', 'js')).toBe('<span class="code-line"><span class="hl-string">&quot;&lt;b&gt;&quot;</span></span>');
  });
});

describe('languageLabel', () => {
  it.each([
    ['js', 'JavaScript'],
    ['PS1', 'PowerShell'],
    ['yml', 'YAML'],
    ['Python3 extra words', 'PYTHON3'],
    ['kotlin', 'KOTLIN'],
    ['', ''],
  ])('%j → %j', (info, label) => {
    expect(languageLabel(info)).toBe(label);
  });
});

describe('fenceClosed', () => {
  it.each([
    ['```js\nx\n```', true],
    ['~~~\nx\n~~~~\n', true],
    ['```js\nx\n', false],
    ['````\n```\n', false],
    ['```\nx\n~~~', false],
    ['```', false],
  ])('%j → %s', (raw, closed) => {
    expect(fenceClosed(raw)).toBe(closed);
  });
});

describe('long code blocks', () => {
  const lines = (n: number, line: (i: number) => string) => Array.from({ length: n }, (_, i) => line(i)).join('\n');
  const groupsOf = (html: string) => Array.from(new DOMParser().parseFromString(`<pre>${html}</pre>`, 'text/html').querySelectorAll('.code-group'));

  it('show plain lines in groups, each highlighted as the whole block would be', () => {
    // A block comment over the first groups' border: right only when highlighted whole.
    const code = `${lines(CODE_GROUP_LINES - 1, (i) => `const v${i} = ${i};`)}\n/* across\nthe border */\n${lines(2 * CODE_GROUP_LINES - 2, (i) => `let w${i} = "s";`)}\n`;
    const groups = groupsOf(codeBody(code, 'ts', true, 'data-own="x"'));
    expect(groups.map((g) => [g.getAttribute('data-code-group'), g.querySelectorAll('.code-line').length])).toEqual([
      ['0', CODE_GROUP_LINES],
      ['1', CODE_GROUP_LINES],
      ['2', CODE_GROUP_LINES - 1],
    ]);
    expect(groups.every((g) => g.querySelector('span[class^="hl-"]') === null && g.getAttribute('data-own') === 'x')).toBe(true);
    const whole = highlightCode(code, 'ts').split('\n');
    for (const group of [0, 1, 2]) {
      expect(highlightGroup(code, 'ts', group, true)).toBe(whole.slice(group * CODE_GROUP_LINES, (group + 1) * CODE_GROUP_LINES).join('\n'));
    }
    expect(classesOf(highlightGroup(code, 'ts', 1, true))[0]).toEqual(['hl-comment', 'the border */']);
    // A block still streaming is highlighted by its group's own lines.
    expect(classesOf(highlightGroup(code, 'ts', 1, false))[0]).not.toEqual(['hl-comment', 'the border */']);
    expect(groupsOf(codeBody(code, 'ts', true, '')).map((g) => g.textContent).join('\n')).toBe(code.slice(0, -1));
  });

  it('highlights a block of up to two groups at once', () => {
    const code = lines(2 * CODE_GROUP_LINES, (i) => `return ${i};`);
    expect(codeBody(code, 'js', true, '')).toBe(highlightCode(code, 'js'));
  });
});
