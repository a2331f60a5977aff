// @vitest-environment node
import fc from 'fast-check';
import * as XLSX from 'xlsx';
import { describe, expect, it, vi } from 'vitest';
import { buildDoc, docx, docxXml, odfContentXml, sharedStringsXml, sheetXml, slideXml, zipOf } from '../../test-support/officeFixtures';
import { extractLegacyOfficeText } from './legacyOfficeExtraction';
import { extractOfficeText, type ExtractedText } from './officeExtraction';

/** Well above what a few kilobytes take on a loaded machine, far below a hang. */
const PER_INPUT_MS = 5_000;

const chars = (text: string) => [...text].length;

/** Runs one extraction: it ends in time, and with a result within the limit or an Error. */
function extractBounded(run: () => ExtractedText, limit: number): ExtractedText | Error {
  const started = performance.now();
  let outcome: ExtractedText | Error;
  try {
    outcome = run();
  } catch (error) {
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).not.toBe('');
    outcome = error as Error;
  }
  expect(performance.now() - started).toBeLessThan(PER_INPUT_MS);
  if (!(outcome instanceof Error)) {
    expect(typeof outcome.text).toBe('string');
    expect(chars(outcome.text)).toBeLessThanOrEqual(limit);
    expect(typeof outcome.truncated).toBe('boolean');
  }
  return outcome;
}

/** Words of document text: XML's special characters, spaces inside, and characters beyond the BMP. */
const word = fc.oneof(fc.constantFrom('a < b', 'x & y', '"q"', "it's", '>', '日本', '👋', 'Ünïcode', 'tab\there'), fc.string({ unit: 'grapheme', minLength: 1, maxLength: 8 }));
const paragraph = fc.array(word, { minLength: 1, maxLength: 4 }).map((words) => words.join(' ').replace(/[\r\n]/g, ' '));
const limit = fc.integer({ min: 0, max: 60 });

// Byte-level damage: values written at places, a cut end, bytes spliced in.
const damage = fc.record({
  writes: fc.array(fc.tuple(fc.nat(), fc.integer({ min: 0, max: 255 })), { maxLength: 6 }),
  cutAt: fc.option(fc.nat()),
  insert: fc.option(fc.tuple(fc.nat(), fc.uint8Array({ minLength: 1, maxLength: 16 }))),
});

function damaged(bytes: Uint8Array, { writes, cutAt, insert }: { writes: [number, number][]; cutAt: number | null; insert: [number, Uint8Array] | null }): Uint8Array {
  let out = bytes.slice();
  for (const [at, value] of writes) if (out.length > 0) out[at % out.length] = value;
  if (insert) {
    const at = insert[0] % (out.length + 1);
    out = Uint8Array.from([...out.subarray(0, at), ...insert[1], ...out.subarray(at)]);
  }
  if (cutAt !== null) out = out.slice(0, cutAt % (out.length + 1));
  return out;
}

/** Writes `size` as the declared uncompressed size of every entry, in local headers and the directory. */
function declareSizes(zip: Uint8Array, size: number): Uint8Array {
  const out = zip.slice();
  const view = new DataView(out.buffer);
  for (let at = 0; at + 30 < out.length; at += 1) {
    const sig = view.getUint32(at, true);
    if (sig === 0x02014b50 && at + 28 <= out.length) view.setUint32(at + 24, size, true);
    if (sig === 0x04034b50) view.setUint32(at + 22, size, true);
  }
  return out;
}

const ooxml = fc.oneof(
  fc.tuple(fc.array(paragraph, { maxLength: 4 }), fc.constantFrom<0 | 6>(0, 6)).map(([ps, level]) => ({
    ext: 'docx',
    bytes: level === 6 ? docx(ps) : zipOf({ 'word/document.xml': docxXml(ps) }, 0),
    expected: ps.map((p) => p.trim()).filter(Boolean).join('\n'),
  })),
  fc.array(fc.array(paragraph, { maxLength: 2 }), { minLength: 1, maxLength: 3 }).map((slides) => ({
    ext: 'pptx',
    bytes: zipOf(Object.fromEntries(slides.map((s, i) => [`ppt/slides/slide${i + 1}.xml`, slideXml(s)]))),
    expected: slides.map((s) => s.join('').trim()).filter(Boolean).join('\n\n'),
  })),
  fc.array(fc.array(paragraph, { minLength: 1, maxLength: 3 }), { minLength: 1, maxLength: 3 }).map((rows) => {
    const strings = rows.flat();
    let next = 0;
    const sheet = rows.map((row) => row.map(() => `s:${next++}`));
    const clean = (s: string) => s.replace(/\s+/g, ' ').trim();
    return {
      ext: 'xlsx',
      bytes: zipOf({ 'xl/sharedStrings.xml': sharedStringsXml(strings), 'xl/worksheets/sheet1.xml': sheetXml(sheet) }),
      expected: rows.map((row) => row.map(clean)).filter((row) => row.some(Boolean)).map((row) => row.join('\t')).join('\n'),
    };
  }),
  fc.array(paragraph, { maxLength: 4 }).map((ps) => ({
    ext: 'odt',
    bytes: zipOf({ 'content.xml': odfContentXml(ps.map((p) => `<text:p>${p.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')}</text:p>`).join('')) }),
    expected: ps.map((p) => p.trim()).filter(Boolean).join('\n'),
  })),
);

describe('extractOfficeText', () => {
  it('reads the text of generated documents, cut to the limit', () => {
    fc.assert(
      fc.property(ooxml, limit, ({ ext, bytes, expected }, max) => {
        const result = extractBounded(() => extractOfficeText(bytes, ext, max), max);
        expect(result).toEqual({ text: [...expected].slice(0, max).join(''), truncated: chars(expected) > max });
      }),
      { numRuns: 150 },
    );
  });

  it('ends on damaged documents and arbitrary bytes with a result within the limit or an error', () => {
    const input = fc.oneof(
      fc.tuple(ooxml, damage).map(([doc, d]) => ({ ext: doc.ext, bytes: damaged(doc.bytes, d) })),
      fc.tuple(ooxml, fc.constantFrom(0, 1, 8_388_608, 8_388_609, 0x7fffffff, 0xffffffff)).map(([doc, size]) => ({ ext: doc.ext, bytes: declareSizes(doc.bytes, size) })),
      fc.tuple(fc.constantFrom('docx', 'xlsx', 'pptx', 'ods', 'odp'), fc.uint8Array({ maxLength: 200 })).map(([ext, bytes]) => ({ ext, bytes })),
    );
    fc.assert(
      fc.property(input, limit, ({ ext, bytes }, max) => {
        extractBounded(() => extractOfficeText(bytes, ext, max), max);
      }),
      { numRuns: 300, interruptAfterTimeLimit: 8_000 },
    );
  });
});

// ---------------------------------------------------------------------------------------------
// Legacy formats

const WORKBOOK = (() => {
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([['Name', 'Wert'], ['Äpfel', 3], ['x'.repeat(600)]]), 'Erste');
  return new Uint8Array(XLSX.write(book, { type: 'array', bookType: 'biff8' }) as ArrayBuffer);
})();

/** Text a Word document can hold in 8-bit pieces (Windows-1252 where it matches Latin-1). */
const latin = fc.string({ unit: fc.integer({ min: 0x20, max: 0x7e }).map((c) => String.fromCharCode(c)), minLength: 1, maxLength: 30 });

describe('extractLegacyOfficeText', () => {
  it('reads the text of generated Word documents, cut to the limit', () => {
    fc.assert(
      fc.property(fc.array(fc.tuple(latin, fc.boolean()), { minLength: 1, maxLength: 3 }), limit, (pieces, max) => {
        const bytes = buildDoc({ pieces: pieces.map(([text, compressed]) => ({ text, compressed })) });
        const expected = pieces.map(([text]) => text).join('').replace(/\s+$/, '').replace(/^\s+/, '');
        const result = extractBounded(() => extractLegacyOfficeText(bytes, 'doc', max), max);
        if (expected === '') expect(result).toBeInstanceOf(Error);
        else expect(result).toEqual({ text: [...expected].slice(0, max).join(''), truncated: chars(expected) > max });
      }),
      { numRuns: 100 },
    );
  });

  it('ends on damaged documents and workbooks and on arbitrary bytes with a result within the limit or an error', () => {
    const doc = fc.array(fc.tuple(latin, fc.boolean()), { minLength: 1, maxLength: 2 }).map((pieces) => buildDoc({ pieces: pieces.map(([text, compressed]) => ({ text, compressed })) }));
    const input = fc.oneof(
      fc.tuple(doc, damage).map(([bytes, d]) => ({ ext: 'doc', bytes: damaged(bytes, d) })),
      damage.map((d) => ({ ext: 'xls', bytes: damaged(WORKBOOK, d) })),
      fc.tuple(fc.constantFrom('doc', 'xls'), fc.uint8Array({ maxLength: 200 })).map(([ext, bytes]) => ({ ext, bytes })),
    );
    // The workbook reader reports every record it does not know on the console.
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      fc.assert(
        fc.property(input, limit, ({ ext, bytes }, max) => {
          extractBounded(() => extractLegacyOfficeText(bytes, ext, max), max);
        }),
        { numRuns: 150, interruptAfterTimeLimit: 8_000 },
      );
    } finally {
      quiet.mockRestore();
    }
  });
});
