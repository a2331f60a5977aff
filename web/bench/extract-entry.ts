// What the extraction benchmark runs, built for Node by bench/extract.mjs: the fixtures and
// the extractors the pages use.
import { strToU8, zipSync } from 'fflate';
import { preparePdfJsForNode } from '../test-support/pdfjsInNode';
import { writePdf } from '../test-support/pdfWriter';
import { extractOfficeText } from '../src/ingestion/officeExtraction';
import { extractPdfContext } from '../src/ingestion/pdfExtraction';

export { extractOfficeText, extractPdfContext, preparePdfJsForNode };

/** A deterministic pseudo-random source, so every run measures the same files. */
function random(seed: number) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const WORDS = 'der die das und oder aber Angebot Rechnung Projekt Zeitplan Kunde Bericht Umsatz Lieferung Qualität Prüfung Ergebnis'.split(' ');

function words(next: () => number, count: number): string {
  const out: string[] = [];
  for (let i = 0; i < count; i += 1) out.push(WORDS[Math.floor(next() * WORDS.length)]! + (next() < 0.1 ? String(Math.floor(next() * 1e6)) : ''));
  return out.join(' ');
}

/** 100 pages of about 1,400 characters. */
export function textPdf(): Uint8Array {
  const next = random(1);
  return writePdf(Array.from({ length: 100 }, () => ({ text: words(next, 400).slice(0, 1400) })));
}

/** About 4.8 MB: a 7.5 MiB document.xml and a stored image of random bytes. */
export function largeDocx(): Uint8Array {
  const next = random(2);
  const target = 7.5 * 1024 * 1024;
  const parts: string[] = ['<w:document xmlns:w="w"><w:body>'];
  let length = parts[0]!.length;
  while (length < target - 200) {
    const p = `<w:p><w:pPr><w:spacing w:after="120"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">${words(next, 12)}</w:t></w:r></w:p>`;
    parts.push(p);
    length += p.length;
  }
  parts.push('</w:body></w:document>');
  const image = new Uint8Array(4_000_000);
  for (let i = 0; i < image.length; i += 1) image[i] = Math.floor(next() * 256);
  return zipSync({
    'word/document.xml': [strToU8(parts.join('')), { level: 6 }],
    'word/media/image1.png': [image, { level: 0 }],
  });
}

/** About 4.6 MB: 6 MiB of shared strings and three sheets of 7 MiB. */
export function largeXlsx(): Uint8Array {
  const next = random(3);
  const strings: string[] = ['<sst>'];
  let length = 5;
  let count = 0;
  while (length < 6 * 1024 * 1024 - 100) {
    const s = `<si><t>${words(next, 3)} ${Math.floor(next() * 1e4)}</t></si>`;
    strings.push(s);
    length += s.length;
    count += 1;
  }
  strings.push('</sst>');
  const sheet = () => {
    const rows: string[] = ['<worksheet><sheetData>'];
    let size = rows[0]!.length;
    for (let r = 1; size < 7 * 1024 * 1024 - 400; r += 1) {
      const row = `<row r="${r}"><c r="A${r}" t="s"><v>${Math.floor(next() * count)}</v></c><c r="B${r}"><v>${Math.floor(next() * 1000)}</v></c><c r="C${r}" t="s"><v>${Math.floor(next() * count)}</v></c><c r="D${r}"><v>${Math.floor(next() * 100)}</v></c></row>`;
      rows.push(row);
      size += row.length;
    }
    rows.push('</sheetData></worksheet>');
    return strToU8(rows.join(''));
  };
  return zipSync({
    'xl/sharedStrings.xml': [strToU8(strings.join('')), { level: 6 }],
    'xl/worksheets/sheet1.xml': [sheet(), { level: 6 }],
    'xl/worksheets/sheet2.xml': [sheet(), { level: 6 }],
    'xl/worksheets/sheet3.xml': [sheet(), { level: 6 }],
  });
}
