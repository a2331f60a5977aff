// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { preparePdfJsForNode } from '../../test-support/pdfjsInNode';
import { writePdf } from '../../test-support/pdfWriter';
import { extractPdfContext, pdfImagePageBudget, pdfTextBudgetForCharLimit } from './pdfExtraction';

beforeAll(preparePdfJsForNode);

describe('budgets', () => {
  it.each([
    [161_000, { tokenLimit: 70_000, maxTextChars: 160_981 }],
    [10, { tokenLimit: 9, maxTextChars: 2 }],
    [Number.NaN, { tokenLimit: 70_000, maxTextChars: 160_981 }],
    [0, { tokenLimit: 9, maxTextChars: 1 }],
    [4600.9, { tokenLimit: 2000, maxTextChars: 4581 }],
    // Lengths where 2.3 in floating point lands one off: 100 tokens hold 230 characters, not 229.
    [249, { tokenLimit: 108, maxTextChars: 230 }],
    [134, { tokenLimit: 58, maxTextChars: 115 }],
    [230, { tokenLimit: 100, maxTextChars: 211 }],
  ])('pdfTextBudgetForCharLimit(%s)', (charLimit, expected) => {
    expect(pdfTextBudgetForCharLimit(charLimit)).toEqual(expected);
  });

  it.each([
    [70_000, 87],
    [807, 0],
    [808, 1],
    [2000, 2],
    [Number.POSITIVE_INFINITY, 0],
    [-5, 0],
  ])('pdfImagePageBudget(%s) is %s', (tokens, pages) => {
    expect(pdfImagePageBudget(tokens)).toBe(pages);
  });
});

describe('extractPdfContext', () => {
  it('returns a text of 20 characters as text', async () => {
    const result = await extractPdfContext(writePdf([{ text: '12345678901234567890' }]), 161_000, 1568);
    expect(result).toEqual({ kind: 'text', text: '12345678901234567890\n\n', truncated: false });
  });

  it('renders a document of 19 characters as pages instead', async () => {
    // jsdom has no 2D canvas, so reaching the renderer shows up as its failure.
    const result = await extractPdfContext(writePdf([{ text: '1234567890123456789' }, {}]), 161_000, 1568);
    expect(result).toEqual({ kind: 'error', message: 'PDF page could not be rendered.' });
  });

  it('cuts inside the third page and records where', async () => {
    const page = 'x'.repeat(1998);
    const bytes = writePdf([{ text: page }, { text: page }, { text: page }, { text: page }]);
    // 4,600 characters: 4,000 fit in pages 1 and 2, the head of page 3 fills the rest up to 4,581.
    const result = await extractPdfContext(bytes, 4600, 1568);
    expect(result).toMatchObject({
      kind: 'text',
      truncated: true,
      truncation: { includedPages: 2, cutAtPage: 3, totalPages: 4, estimatedTokens: 1992 + 8, tokenLimit: 2000, reason: 'token_limit' },
    });
    expect(result.kind === 'text' && result.text.length).toBe(4581);
  });

  it('counts the cut text exactly: 230 characters are 100 tokens and the part', async () => {
    const result = await extractPdfContext(writePdf([{ text: 'y'.repeat(300) }]), 249, 1568);
    expect(result.kind === 'text' && result.text.length).toBe(230);
    expect(result).toMatchObject({ truncated: true, truncation: { estimatedTokens: 108, tokenLimit: 108 } });
  });

  it.each([
    ['a file that is no PDF', new TextEncoder().encode('%PDF-1.4 nothing else'), /./],
    ['an encrypted PDF', new Uint8Array(readFileSync(resolve('test-support/fixtures/encrypted.pdf'))), 'No password given'],
  ])('ends %s as an error with the library\'s message', async (_name, bytes, message) => {
    const result = await extractPdfContext(bytes, 161_000, 1568);
    expect(result.kind).toBe('error');
    expect(result.kind === 'error' && result.message).toMatch(message);
  });
});
