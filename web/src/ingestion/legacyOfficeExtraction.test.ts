// @vitest-environment node
import * as XLSX from 'xlsx';
import { describe, expect, it } from 'vitest';
import { buildDoc } from '../../test-support/officeFixtures';
import { cleanWordText, extractLegacyOfficeText } from './legacyOfficeExtraction';

const LIMIT = 161_000;

function workbook(sheets: Record<string, unknown[][]>, bookType: XLSX.BookType): Uint8Array {
  const book = XLSX.utils.book_new();
  for (const [name, rows] of Object.entries(sheets)) XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), name);
  return new Uint8Array(XLSX.write(book, { type: 'array', bookType }) as ArrayBuffer);
}

describe('workbooks', () => {
  it('reads an .xls with two sheets, the second empty, as tab-separated lines', () => {
    const bytes = workbook({ Erste: [['Name', 'Wert'], [], ['Äpfel', 3]], Leer: [] }, 'biff8');
    expect(extractLegacyOfficeText(bytes, 'xls', LIMIT)).toEqual({ text: 'Name\tWert\nÄpfel\t3', truncated: false });
  });

  it('reads an Open XML workbook sent as .xlsm', () => {
    const bytes = workbook({ A: [['x', 1]], B: [['y']] }, 'xlsx');
    expect(extractLegacyOfficeText(bytes, 'xlsm', LIMIT).text).toBe('x\t1\n\ny');
  });

  it('fails a workbook without text', () => {
    expect(() => extractLegacyOfficeText(workbook({ A: [] }, 'biff8'), 'xls', LIMIT)).toThrow('XLS contains no readable sheets.');
  });

  it('fails a damaged workbook with an error of its own, where the reader throws a plain string', () => {
    const bytes = workbook({ A: [['x']] }, 'biff8');
    // The first record of the Workbook stream claims a length beyond its end.
    bytes[523] = 0xff;
    bytes[524] = 0xff;
    expect(() => extractLegacyOfficeText(bytes, 'xls', LIMIT)).toThrow(new Error('XLS contains no readable sheets.'));
  });

  it('ends with an error, not a hang, on an .xls whose FAT chains loop', () => {
    const bytes = workbook({ A: [['x'.repeat(3000)], ['y'.repeat(3000)]] }, 'biff8');
    const view = new DataView(bytes.buffer);
    const fatSector = view.getInt32(0x4c, true);
    const fat = 512 + fatSector * 512;
    // Every sector points at the next one and the last back at the first: a cycle, no end mark.
    const sectors = Math.floor((bytes.length - 512) / 512);
    for (let s = 0; s < sectors; s += 1) view.setInt32(fat + s * 4, s + 1 < sectors ? s + 1 : 0, true);
    expect(() => extractLegacyOfficeText(bytes, 'xls', LIMIT)).toThrow();
  });
});

describe('the Word reader', () => {
  const doc = (spec: Parameters<typeof buildDoc>[0]) => extractLegacyOfficeText(buildDoc(spec), 'doc', LIMIT);

  it.each([
    ['UTF-16 pieces in order', { pieces: [{ text: 'Hallo ' }, { text: 'Welt\r' }] }, 'Hallo Welt'],
    ['an 8-bit piece with Windows-1252 text', { pieces: [{ text: 'Gr\xfc\xdfe \x80', compressed: true }] }, 'Grüße €'],
    ['the table named by fWhichTblStm', { pieces: [{ text: 'eins' }], whichTable: 1 as const }, 'eins'],
    ['Prc entries skipped before the Pcdt', { pieces: [{ text: 'nach Prc' }], prcSizes: [5, 0, 300] }, 'nach Prc'],
    ['a Pcdt found by scanning when fcClx is wrong', { pieces: [{ text: 'gefunden' }], badFcClx: true }, 'gefunden'],
    ['only ccpText characters of the main text', { pieces: [{ text: 'a'.repeat(100) + 'b'.repeat(50) }], ccpText: 100 }, 'a'.repeat(100)],
    ['the last piece end when ccpText is 0', { pieces: [{ text: 'abc' }], ccpText: 0 }, 'abc'],
    ['a table row of cells', { pieces: [{ text: 'A\x07B\x07\x07' }] }, 'A\tB'],
    ['a field with and without a result', { pieces: [{ text: 'Link: \x13HYPERLINK "x"\x14Seite\x15 \x13PAGE\x15Ende' }] }, 'Link: Seite Ende'],
    ['a piece beyond the stream skipped', { pieces: [{ text: 'gut' }, { text: 'weg', fc: 4000, beyondStream: true }], wordDocumentLength: 4004 }, 'gut'],
  ])('%s', (_name, spec, expected) => {
    expect(doc(spec).text).toBe(expected);
  });

  it('reads an 8-bit piece whose descriptor holds 2,048 from byte 1,024', () => {
    expect(doc({ pieces: [{ text: 'an 1024', compressed: true, fc: 1024 }] }).text).toBe('an 1024');
  });

  it.each([
    ['the flags name 1Table but only 0Table exists', buildDoc({ pieces: [{ text: 'x' }], whichTable: 1, tableName: '0Table' }), 'DOC contains no 1Table stream.'],
    ['no piece table', buildDoc({ pieces: [] }), 'DOC contains no readable text table.'],
    ['only white space', buildDoc({ pieces: [{ text: ' \r\r\x07 ' }] }), 'DOC contains no readable text.'],
    ['not a compound file', new TextEncoder().encode('just text'), 'DOC OLE file could not be read.'],
  ])('fails when %s', (_name, bytes, message) => {
    expect(() => extractLegacyOfficeText(bytes, 'doc', LIMIT)).toThrow(message);
  });

  it('refuses a file over 20 MiB before parsing it', () => {
    expect(() => extractLegacyOfficeText(new Uint8Array(20 * 1024 * 1024 + 1), 'doc', LIMIT)).toThrow(
      'Legacy Office file is larger than 20 MB and was rejected for safety reasons.',
    );
  });

  it('stops a forged table of overlapping pieces at the stream length', () => {
    const chars = 1_000_000;
    const pieces = Array.from({ length: 2001 }, (_v, i) => ({ text: i === 0 ? 'w'.repeat(chars) : '', compressed: true, fc: 1024 }));
    // 0, 1M, 0, 1M, ...: every other piece repeats the first million characters.
    const cps = Array.from({ length: 2002 }, (_v, i) => (i % 2 ? chars : 0));
    const bytes = buildDoc({ pieces, cps, ccpText: 0 });
    const result = extractLegacyOfficeText(bytes, 'doc', Number.MAX_SAFE_INTEGER);
    expect(result.text.length).toBeGreaterThanOrEqual(chars);
    expect(result.text.length).toBeLessThanOrEqual(chars + 2048);
  }, 60_000);

  it('cuts at the character limit', () => {
    expect(extractLegacyOfficeText(buildDoc({ pieces: [{ text: 'abcdef' }] }), 'doc', 3)).toEqual({ text: 'abc', truncated: true });
  });
});

describe('cleanWordText', () => {
  it('resolves the inner field of nested ones, keeping the outer marks as they are', () => {
    expect(cleanWordText('a\x13IF \x13REF x\x14inner\x15\x14outer\x15b')).toBe('a\x13IF inner\x14outer\x15b');
  });

  it('turns runs of line breaks into at most two and drops the special characters', () => {
    expect(cleanWordText('\x01a\r\r\r\rb\x0bc\x02\x05\x08\x1f\x00')).toBe('a\n\nb\nc');
  });
});
