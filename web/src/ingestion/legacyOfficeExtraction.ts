// Text of the older binary Office formats: workbooks through SheetJS, Word 97-2003 documents
// through an own reader of the compound file's FIB and piece table.
import * as CFB from 'cfb';
import * as XLSX from 'xlsx';
import { EN } from '../i18n/tables';
import { WINDOWS_1252_HIGH, decodeSingleByte } from './codePages';
import { cutToLimit, type ExtractedText } from './officeExtraction';

export const LEGACY_FILE_LIMIT = 20_971_520;
const WORD_IDENT = 0xa5ec;
const MAX_PIECE_CHARS = 10_000_000;

function workbookText(bytes: Uint8Array): string {
  let book: XLSX.WorkBook;
  try {
    book = XLSX.read(bytes, { type: 'array', cellDates: false, cellNF: false, cellText: true });
  } catch {
    // The workbook reader throws plain strings on some damaged files, and its errors name its
    // own records: neither says anything to the user, and a workbook it cannot read has no
    // readable sheet.
    throw new Error(EN.xlsNoSheets);
  }
  const sheets = book.SheetNames.map((name) => {
    const sheet = book.Sheets[name];
    return sheet ? XLSX.utils.sheet_to_csv(sheet, { FS: '\t', RS: '\n', blankrows: false }).trim() : '';
  }).filter(Boolean);
  if (sheets.length === 0) throw new Error(EN.xlsNoSheets);
  return sheets.join('\n\n');
}

const u8 = (s: Uint8Array, at: number) => (at >= 0 && at < s.length ? s[at]! : 0);
const u16 = (s: Uint8Array, at: number) => (at >= 0 && at + 2 <= s.length ? s[at]! | (s[at + 1]! << 8) : 0);
const u32 = (s: Uint8Array, at: number) =>
  at >= 0 && at + 4 <= s.length ? (s[at]! | (s[at + 1]! << 8) | (s[at + 2]! << 16) | (s[at + 3]! << 24)) >>> 0 : 0;

function streamNamed(container: CFB.CFB$Container, name: string): Uint8Array | null {
  const wanted = name.toLowerCase();
  const entry = container.FileIndex.find((e) => e.type === 2 && e.name.toLowerCase() === wanted);
  if (!entry || !entry.content) return null;
  const content = entry.content as Uint8Array | number[];
  return content instanceof Uint8Array ? content : Uint8Array.from(content);
}

const pcdtAt = (table: Uint8Array, p: number): boolean => {
  if (u8(table, p) !== 2) return false;
  const lcb = u32(table, p + 1);
  return lcb >= 16 && lcb % 12 === 4 && p + 5 + lcb <= table.length;
};

/** Where the Pcdt starts in the table stream, or -1. */
export function findPcdt(table: Uint8Array, fcClx: number): number {
  if (fcClx < table.length && (table[fcClx] === 1 || table[fcClx] === 2)) {
    let at = fcClx;
    while (at < table.length && table[at] === 1) at += 3 + u16(table, at + 1);
    if (at < table.length && table[at] === 2) return at;
  }
  for (let p = 0; p + 17 < table.length; p += 1) if (pcdtAt(table, p)) return p;
  return -1;
}

interface Piece {
  startCp: number;
  endCp: number;
  fc: number;
  width: 1 | 2;
}

function readPieces(word: Uint8Array, table: Uint8Array, pcdt: number): Piece[] {
  if (pcdt < 0 || u8(table, pcdt) !== 2) return [];
  const lcb = u32(table, pcdt + 1);
  if (lcb < 16 || pcdt + 5 + lcb > table.length) return [];
  const plc = pcdt + 5;
  const n = Math.floor((lcb - 4) / 12);
  const pieces: Piece[] = [];
  for (let i = 0; i < n; i += 1) {
    const startCp = u32(table, plc + i * 4);
    const endCp = u32(table, plc + (i + 1) * 4);
    if (endCp < startCp || endCp - startCp > MAX_PIECE_CHARS) continue;
    let fc = u32(table, plc + (n + 1) * 4 + i * 8 + 2);
    let width: 1 | 2 = 2;
    if (fc & 0x40000000) {
      fc = Math.floor((fc & ~0x40000000 & 0xffffffff) / 2);
      width = 1;
    }
    if (fc > word.length || fc + (endCp - startCp) * width > word.length) continue;
    pieces.push({ startCp, endCp, fc, width });
  }
  return pieces;
}

function decodePiece(word: Uint8Array, piece: Piece, chars: number): string {
  const bytes = word.subarray(piece.fc, piece.fc + chars * piece.width);
  return piece.width === 2 ? new TextDecoder('utf-16le').decode(bytes) : decodeSingleByte(bytes, WINDOWS_1252_HIGH);
}

export function cleanWordText(raw: string): string {
  return raw
    .replace(/[\x02\x05\x08\x1f]/g, '')
    .replace(/\x07/g, '\t')
    .replace(/[\x0a\x0b\x0c\x0d]/g, '\n')
    .replace(/\x13[^\x13\x14\x15]*(?:\x14([^\x13\x15]*))?\x15/g, (_field, result: string | undefined) => result ?? '')
    .replace(/[\x00-\x06]/g, '')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

function wordText(bytes: Uint8Array): string {
  let container: CFB.CFB$Container;
  try {
    container = CFB.read(bytes, { type: 'array' });
  } catch {
    throw new Error(EN.docUnreadable);
  }
  const word = streamNamed(container, 'WordDocument');
  if (!word) throw new Error(EN.docNoStream('WordDocument'));
  if (word.length < 422 || u16(word, 0) !== WORD_IDENT) throw new Error(EN.invalidDocSignature);
  const tableName = u16(word, 10) & 0x0200 ? '1Table' : '0Table';
  const table = streamNamed(container, tableName);
  if (!table) throw new Error(EN.docNoStream(tableName));
  const pieces = readPieces(word, table, findPcdt(table, u32(word, 418)));
  if (pieces.length === 0) throw new Error(EN.docNoTable);
  const ccpText = u32(word, 76);
  const lastEnd = pieces[pieces.length - 1]!.endCp;
  const end = ccpText === 0 ? lastEnd : Math.min(ccpText, lastEnd);
  // A real document has no more characters than its stream has bytes; a forged table whose
  // pieces overlap would otherwise repeat them without bound.
  let room = word.length;
  const parts: string[] = [];
  for (const piece of pieces) {
    if (room <= 0) break;
    if (piece.startCp >= end) continue;
    const chars = Math.min(Math.min(piece.endCp, end) - piece.startCp, room);
    parts.push(decodePiece(word, piece, chars));
    room -= chars;
  }
  const text = cleanWordText(parts.join(''));
  if (!text) throw new Error(EN.docNoText);
  return text;
}

export function extractLegacyOfficeText(bytes: Uint8Array, ext: string, charLimit: number): ExtractedText {
  if (bytes.length > LEGACY_FILE_LIMIT) throw new Error(EN.legacyTooLarge);
  const text = ext.toLowerCase() === 'doc' ? wordText(bytes) : workbookText(bytes);
  return cutToLimit(text, charLimit);
}
