import { describe, expect, it } from 'vitest';
import { OWN_MARK, sanitizeAnswerBlocks, sanitizeAnswerHtml } from './sanitize';

describe('sanitizeAnswerBlocks', () => {
  it('gives each piece what sanitizing it alone gives', () => {
    const pieces = [
      '<p>Text with <a href="https://x.org" onclick="x()">a link</a></p>',
      `<div ${OWN_MARK} class="code-block-row" data-code-block="0" data-code="a"><button ${OWN_MARK} data-code-action="copy" data-code-index="0">Copy</button></div>`,
      '<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>',
      '<ul><li>one <code data-inline-code="true">x</code></li></ul>',
    ];
    const together = sanitizeAnswerBlocks(pieces);
    expect(together).toEqual(pieces.map(sanitizeAnswerHtml));
    expect(together[1]).toContain('data-code-action="copy"');
    expect(together[3]).not.toContain('data-inline-code');
  });
});
