// @vitest-environment node
import { strToU8, zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { docx, odfContentXml, sharedStringsXml, sheetXml, slideXml, zipOf } from '../../test-support/officeFixtures';
import { extractOfficeText, isOfficeOpenXmlExtension } from './officeExtraction';

const LIMIT = 161_000;
const text = (bytes: Uint8Array, ext: string, limit = LIMIT) => extractOfficeText(bytes, ext, limit);

/** Rewrites the declared uncompressed size of one entry in the local header and the directory. */
function declareSize(zip: Uint8Array, name: string, size: number): Uint8Array {
  const out = zip.slice();
  const view = new DataView(out.buffer);
  const encoded = strToU8(name);
  for (let at = 0; at + 46 < out.length; at += 1) {
    const sig = view.getUint32(at, true);
    const nameAt = sig === 0x02014b50 ? at + 46 : sig === 0x04034b50 ? at + 30 : -1;
    if (nameAt < 0 || !encoded.every((b, i) => out[nameAt + i] === b)) continue;
    view.setUint32(sig === 0x02014b50 ? at + 24 : at + 22, size, true);
  }
  return out;
}

describe('isOfficeOpenXmlExtension', () => {
  it.each([
    ['docx', true],
    ['DOCX', true],
    ['Odp', true],
    ['docm', false],
    ['doc', false],
  ])('%s -> %s', (ext, expected) => expect(isOfficeOpenXmlExtension(ext)).toBe(expected));
});

describe('extractOfficeText', () => {
  it.each([
    ['docx paragraphs, blank ones dropped', docx(['  Erster Absatz ', '', 'Zweiter']), 'DOCX', 'Erster Absatz\nZweiter'],
    ['escaped "&amp;lt;" stays "&lt;"', docx(['a &lt; b']).slice(), 'docx', 'a &lt; b'],
    [
      'w:pPr is not w:p, w:tab is not w:t',
      zipOf({ 'word/document.xml': '<w:body><w:p><w:pPr><w:t>x</w:t></w:pPr><w:r><w:tab/><w:t>one</w:t></w:r></w:p><w:p><w:r><w:t>two</w:t></w:r></w:p></w:body>' }),
      'docx',
      'xone\ntwo',
    ],
    [
      'character references decoded once',
      zipOf({ 'word/document.xml': '<w:p><w:t>&#x41;&#66;&amp;amp;&quot;&apos;&gt;</w:t></w:p>' }),
      'docx',
      'AB&amp;"\'>',
    ],
    ['docx without paragraphs falls back to all w:t', zipOf({ 'word/document.xml': '<w:t>loose</w:t><w:t> text</w:t>' }), 'docx', 'loose text'],
    [
      'slides in numeric order',
      zipOf({ 'ppt/slides/slide10.xml': slideXml(['ten']), 'ppt/slides/slide2.xml': slideXml(['two', ' b ']), 'ppt/slides/slide3.xml': slideXml([]) }),
      'pptx',
      'two b\n\nten',
    ],
    [
      'xlsx rows with an empty self-closing cell, col is not c',
      zipOf({ 'xl/sharedStrings.xml': sharedStringsXml(['a', '  spaced   out  words ']), 'xl/worksheets/sheet1.xml': sheetXml([['s:0', null, 'c'], [null], ['s:1', '42', 'i:inline']]) }),
      'xlsx',
      'a\t\tc\nspaced out words\t42\tinline',
    ],
    [
      'xlsx sheets in numeric order, empty ones dropped, bad string index empty',
      zipOf({ 'xl/worksheets/sheet2.xml': sheetXml([['2']]), 'xl/worksheets/sheet10.xml': sheetXml([['10', 's:9']]), 'xl/worksheets/sheet3.xml': sheetXml([]) }),
      'xlsx',
      '2\n\n10\t',
    ],
    [
      'odt paragraphs and table cells',
      zipOf({ 'content.xml': odfContentXml('<text:h>Title</text:h><text:p>Hello <text:span>World</text:span><text:s/></text:p><table:table-cell><text:p>cell</text:p></table:table-cell><text:p/>') }),
      'odt',
      'Title\nHello World\ncell',
    ],
    [
      'odt with spans only gives one line',
      zipOf({ 'content.xml': odfContentXml('<text:span>one </text:span><draw:frame><text:span>two</text:span></draw:frame>') }),
      'odt',
      'one two',
    ],
  ])('%s', (_name, bytes, ext, expected) => {
    expect(text(bytes, ext)).toEqual({ text: expected, truncated: false });
  });

  it.each([
    ['docm', 'File type .docm is not supported.', docx(['x'])],
    ['', 'File type .? is not supported.', docx(['x'])],
    ['docx', 'DOCX contains no readable document.', zipOf({ 'other.xml': '<a/>' })],
    ['docx', 'DOCX contains no readable document.', zipOf({ 'word/document.xml': '' })],
    ['pptx', 'PPTX contains no readable slides.', zipOf({ 'ppt/slides/notes.xml': '<a/>' })],
    ['xlsx', 'XLSX contains no readable sheets.', zipOf({ 'xl/sharedStrings.xml': sharedStringsXml(['a']) })],
    ['ods', 'OpenDocument file contains no readable content.', zipOf({ 'meta.xml': '<a/>' })],
  ])('.%s fails with "%s"', (ext, message, bytes) => {
    expect(() => text(bytes, ext)).toThrow(message);
  });

  it('cuts at the character limit', () => {
    expect(text(docx(['abcdefghij']), 'docx', 4)).toEqual({ text: 'abcd', truncated: true });
  });

  it('refuses a file over 20 MiB before reading its archive', () => {
    expect(() => text(new Uint8Array(20 * 1024 * 1024 + 1), 'docx')).toThrow('Office file is larger than 20 MB and was rejected for safety reasons.');
  });

  it('passes the ZIP reader\'s message for a damaged archive', () => {
    const zip = docx(['some text']);
    expect(() => text(zip.subarray(0, zip.length - 30), 'docx')).toThrow('invalid zip data');
  });
});

// These build large archives; a slow machine needs time for that. A reader that is quadratic
// on them would take hours, far beyond the limit.
const LARGE = 60_000;

describe('hostile archives', () => {
  const OVERSIZED = 'Office archive contains oversized or excessively compressed XML data.';

  it('refuses a sheet that declares 9 MiB although the file is small', () => {
    const zip = declareSize(zipOf({ 'xl/worksheets/sheet1.xml': sheetXml([['1']]) }, 0), 'xl/worksheets/sheet1.xml', 9 * 1024 * 1024);
    expect(zip.length).toBeLessThan(1000);
    expect(() => text(zip, 'xlsx')).toThrow(OVERSIZED);
  });

  it('refuses 31 MiB declared in all, before anything is inflated', () => {
    const parts: Record<string, string> = {};
    for (let i = 1; i <= 4; i += 1) parts[`xl/worksheets/sheet${i}.xml`] = sheetXml([[String(i)]]);
    let zip = zipOf(parts, 0);
    for (let i = 1; i <= 4; i += 1) zip = declareSize(zip, `xl/worksheets/sheet${i}.xml`, Math.ceil((31 * 1024 * 1024) / 4));
    expect(() => text(zip, 'xlsx')).toThrow(OVERSIZED);
  });

  it('gives no more than the declared 100 bytes of a part that inflates to 50 MiB', () => {
    const bomb = new Uint8Array(50 * 1024 * 1024).fill(0x41);
    bomb.set(strToU8('<w:p><w:t>'), 0);
    const zip = declareSize(zipSync({ 'word/document.xml': [bomb, { level: 9 }] }), 'word/document.xml', 100);
    const result = text(zip, 'docx');
    // The element is cut off inside the declared 100 bytes and never closed: nothing is taken from it.
    expect(result.text.length).toBeLessThanOrEqual(100);
  }, LARGE);

  it('reads an 8 MiB part of unclosed or nested tags without taking the square of its length', () => {
    for (const unit of ['<w:t>', '<w:p><w:t>x', '<a:t><a:t>', '<row><c>']) {
      const xml = unit.repeat(Math.floor((8 * 1024 * 1024 - 200) / unit.length));
      const ext = unit.startsWith('<a:') ? 'pptx' : unit.startsWith('<row') ? 'xlsx' : 'docx';
      const name = ext === 'pptx' ? 'ppt/slides/slide1.xml' : ext === 'xlsx' ? 'xl/worksheets/sheet1.xml' : 'word/document.xml';
      // Nothing is ever closed, so nothing is taken.
      expect(text(zipOf({ [name]: xml }), ext).text, unit).toBe('');
    }
  }, LARGE);

  it('reads a shared-string table of 500,000 entries', () => {
    // Short entries, so that the table stays within the 8 MiB a part may declare.
    // Every other entry is an empty self-closing one, which keeps its place in the list.
    const table = `<sst>${Array.from({ length: 500_000 }, (_v, i) => (i % 2 ? `<si><t>${i % 7}</t></si>` : '<si/>')).join('')}</sst>`;
    expect(table.length).toBeLessThan(8 * 1024 * 1024);
    const zip = zipOf({ 'xl/sharedStrings.xml': table, 'xl/worksheets/sheet1.xml': sheetXml([['s:1', 's:2', 's:499999', 's:500000']]) });
    expect(text(zip, 'xlsx').text).toBe(`1\t\t${499_999 % 7}\t`);
  }, LARGE);
});
