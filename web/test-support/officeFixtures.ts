// Office files built in the tests: Open XML and OpenDocument archives with fflate, workbooks
// with SheetJS, Word 97-2003 documents with a hand-made FIB, Clx and piece table in a
// compound file.
import * as CFB from 'cfb';
import { strToU8, zipSync, type Zippable } from 'fflate';

export const zipOf = (parts: Record<string, string | Uint8Array>, level: 0 | 6 = 6): Uint8Array => {
  const files: Zippable = {};
  for (const [name, content] of Object.entries(parts)) files[name] = [typeof content === 'string' ? strToU8(content) : content, { level }];
  return zipSync(files);
};

const esc = (t: string) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

export const docxXml = (paragraphs: string[]) =>
  `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="w"><w:body>${paragraphs
    .map((p) => `<w:p><w:pPr><w:jc w:val="left"/></w:pPr><w:r><w:t xml:space="preserve">${esc(p)}</w:t></w:r></w:p>`)
    .join('')}</w:body></w:document>`;

export const docx = (paragraphs: string[]) => zipOf({ 'word/document.xml': docxXml(paragraphs), '[Content_Types].xml': '<Types/>' });

export const slideXml = (texts: string[]) =>
  `<p:sld xmlns:a="a" xmlns:p="p"><p:cSld><p:spTree>${texts.map((t) => `<p:sp><p:txBody><a:p><a:r><a:t>${esc(t)}</a:t></a:r></a:p></p:txBody></p:sp>`).join('')}</p:spTree></p:cSld></p:sld>`;

export const sharedStringsXml = (strings: string[]) =>
  `<sst count="${strings.length}">${strings.map((s) => `<si><t xml:space="preserve">${esc(s)}</t></si>`).join('')}</sst>`;

/** A row of cells: numbers as values, strings as shared-string indexes ("s:3"), null as an empty self-closing cell. */
export const sheetXml = (rows: (string | null)[][]) =>
  `<worksheet><cols><col min="1" max="3" width="9"/></cols><sheetData>${rows
    .map(
      (row, r) =>
        `<row r="${r + 1}">${row
          .map((cell, c) => {
            const ref = `${String.fromCharCode(65 + c)}${r + 1}`;
            if (cell === null) return `<c r="${ref}"/>`;
            if (cell.startsWith('s:')) return `<c r="${ref}" t="s"><v>${cell.slice(2)}</v></c>`;
            if (cell.startsWith('i:')) return `<c r="${ref}" t="inlineStr"><is><t>${esc(cell.slice(2))}</t></is></c>`;
            return `<c r="${ref}"><v>${esc(cell)}</v></c>`;
          })
          .join('')}</row>`,
    )
    .join('')}</sheetData></worksheet>`;

export const odfContentXml = (body: string) =>
  `<office:document-content xmlns:office="o" xmlns:text="t" xmlns:table="tb"><office:body><office:text>${body}</office:text></office:body></office:document-content>`;

export interface DocPiece {
  text: string;
  /** 8-bit (Windows-1252) instead of UTF-16LE. */
  compressed?: boolean;
  /** Byte position in the WordDocument stream; placed after the FIB by default. */
  fc?: number;
  /** Listed in the piece table but not written: its bytes lie beyond the stream. */
  beyondStream?: boolean;
}

export interface DocSpec {
  pieces: DocPiece[];
  ccpText?: number;
  /** The PlcPcd's n + 1 character positions; consecutive pieces by default. */
  cps?: number[];
  /** Names the table stream "1Table" in the flags. */
  whichTable?: 0 | 1;
  /** The table stream's actual name, when it differs from the flags. */
  tableName?: string;
  /** Prc entries before the Pcdt, each of that many bytes. */
  prcSizes?: number[];
  /** fcClx pointing elsewhere, so the reader has to scan for the Pcdt. */
  badFcClx?: boolean;
  wordDocumentLength?: number;
}

const put16 = (b: Uint8Array, at: number, v: number) => new DataView(b.buffer).setUint16(at, v, true);
const put32 = (b: Uint8Array, at: number, v: number) => new DataView(b.buffer).setUint32(at, v >>> 0, true);

/** A .doc compound file with a FIB, a Clx and the pieces' text in the WordDocument stream. */
export function buildDoc(spec: DocSpec): Uint8Array {
  const encoded = spec.pieces.map((p) =>
    p.compressed ? Uint8Array.from(p.text, (c) => c.charCodeAt(0) & 0xff) : new Uint8Array(Uint16Array.from(p.text, (c) => c.charCodeAt(0)).buffer),
  );
  let textAt = 1024;
  const placed = spec.pieces.map((p, i) => {
    const fc = p.fc ?? textAt;
    if (!p.beyondStream) textAt = Math.max(textAt, fc + encoded[i]!.length);
    return fc;
  });
  const word = new Uint8Array(Math.max(spec.wordDocumentLength ?? 0, textAt + 16));
  put16(word, 0, 0xa5ec);
  put16(word, 10, spec.whichTable ? 0x0200 : 0);
  spec.pieces.forEach((p, i) => p.beyondStream || word.set(encoded[i]!, placed[i]!));
  const cps = spec.cps ?? [0];
  if (!spec.cps) for (const p of spec.pieces) cps.push(cps[cps.length - 1]! + p.text.length);
  put32(word, 76, spec.ccpText ?? cps[cps.length - 1]!);
  const n = spec.pieces.length;
  const lcb = (n + 1) * 4 + n * 8;
  const prc = (spec.prcSizes ?? []).reduce((sum, size) => sum + 3 + size, 0);
  const lead = spec.badFcClx ? 7 : 0;
  const table = new Uint8Array(lead + prc + 5 + lcb + 8);
  let at = lead;
  for (const size of spec.prcSizes ?? []) {
    table[at] = 1;
    put16(table, at + 1, size);
    at += 3 + size;
  }
  table[at] = 2;
  put32(table, at + 1, lcb);
  const plc = at + 5;
  cps.forEach((v, i) => put32(table, plc + i * 4, v));
  spec.pieces.forEach((p, i) => {
    put32(table, plc + (n + 1) * 4 + i * 8 + 2, p.compressed ? (placed[i]! * 2) | 0x40000000 : placed[i]!);
  });
  put32(word, 418, spec.badFcClx ? lead + prc + 5 + lcb + 2 : lead);
  const container = CFB.utils.cfb_new();
  CFB.utils.cfb_add(container, '/WordDocument', word);
  CFB.utils.cfb_add(container, `/${spec.tableName ?? (spec.whichTable ? '1Table' : '0Table')}`, table);
  const out = CFB.write(container, { type: 'array' }) as ArrayLike<number>;
  return out instanceof Uint8Array ? out : Uint8Array.from(out);
}
