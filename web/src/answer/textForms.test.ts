import { describe, expect, it } from 'vitest';
import { insertionHtml } from './insertion';
import { answerPlainText, markdownToPlainText } from './plainText';
import { condenseReasoning } from './reasoning';

describe('answerPlainText', () => {
  it('flattens Markdown: headings, emphasis, links, images, code, lists, quotes and tables', () => {
    const content = [
      '## Result [cite: 2]',
      '',
      'Some **bold**, *em*, ~~gone~~ and a [link](https://x.org) with `code` \\* and ![alt text](https://x.org/i.png).',
      '',
      '- one',
      '- two',
      '  - nested',
      '',
      '> quoted **text**',
      '',
      '| Name | Value |',
      '|------|------:|',
      '| a | 1 |',
      '| b | <b>2</b> |',
      '',
      '---',
      '',
      '```js',
      'let x = 1;   ',
      '```',
    ].join('\n');
    expect(answerPlainText({ content })).toBe(
      [
        'Result',
        '',
        'Some bold, em, gone and a link with code * and alt text.',
        '',
        'one',
        'two',
        'nested',
        '',
        'quoted text',
        '',
        'Name | Value',
        'a | 1',
        'b | 2',
        '',
        'let x = 1;',
      ].join('\n'),
    );
  });

  it.each([
    ['a text answer is copied as it stands', { content: '  **as is** [cite: 1] ', actionOutput: 'text' as const }, '  **as is** [cite: 1] '],
    ['an empty answer with an error copies the error', { content: '', error: { message: 'Boom', retryable: false } }, 'Error: Boom'],
    ['line ends are unified and blank runs reduced', { content: 'a\r\n\r\n\r\n\r\nb\rc' }, 'a\n\nb\nc'],
  ])('%s', (_name, message, expected) => {
    expect(answerPlainText(message)).toBe(expected);
  });

  it('strips Markdown by rules when it cannot be tokenized', () => {
    const failing = () => {
      throw new Error('lexer failed');
    };
    expect(markdownToPlainText('# Head\n- **b** [l](u) ![i](p) \\*x\\*\n1. <i>n</i>', failing)).toBe('Head\nb l i *x*\nn');
  });
});

describe('insertionHtml', () => {
  it.each([
    ['a plain line', 'Just one line.', ''],
    ['a paragraph with markup', 'Some **bold** text', '<p>Some <strong>bold</strong> text</p>'],
    ['a list', '- a\n- b', '<ul>\n<li>a</li>\n<li>b</li>\n</ul>'],
    ['two paragraphs', 'one\n\ntwo', '<p>one</p>\n<p>two</p>'],
  ])('%s in Markdown', (_name, text, html) => {
    expect(insertionHtml(text, 'markdown') ?? '').toBe(html);
  });

  it('keeps only the allowed tags and the href attribute', () => {
    const html = insertionHtml('# T\n\n<img src=x onerror=alert(1)><span style="x" title="t">s</span> [l](https://x.org "tt")', '')!;
    expect(html).toBe('<h1>T</h1>\n<p>s <a href="https://x.org">l</a></p>');
    // data-* and aria-* too, which the purifier would otherwise let through
    expect(insertionHtml('<code data-inline-code="true" aria-label="x">c</code> <a href="https://x.org" data-x="1">l</a>', '')).toBe(
      '<p><code>c</code> <a href="https://x.org">l</a></p>',
    );
  });

  it('is only made for text and Markdown languages', () => {
    expect(insertionHtml('- a\n- b', 'python')).toBeUndefined();
    expect(insertionHtml('- a\n- b', 'TXT')).toContain('<ul>');
  });
});

describe('condenseReasoning', () => {
  it.each([
    ['a bold word followed by text is one entry', '**Planning** the answer now', ['Planning — the answer now']],
    ['a bold heading line then text lines', '**Plan**\nfirst step\nsecond step\n\nafter a blank line', ['Plan — first step second step', 'after a blank line']],
    ['a bold run between words starts an entry', 'I checked **Sources** carefully', ['I checked', 'Sources — carefully']],
    ['list items are entries of their own', 'intro\n- **one** item\n2. two', ['intro', 'one item', 'two']],
    ['headings start entries, quotes and rules are cleaned', '## Step [cite: 1]\n> quoted\n---\ntext', ['Step — quoted text']],
  ])('%s', (_name, text, entries) => {
    expect(condenseReasoning(text)).toEqual(entries);
  });
});
