// Plain text of Office Open XML and OpenDocument files: only the parts that hold text are
// unpacked, their declared sizes checked first, and each part is read in one forward scan.
import { unzipSync } from 'fflate';
import { EN } from '../i18n/tables';
import { firstChars, longerThan } from '../text/characters';
import { ElementText, attributeOf, scanXml } from './xmlScan';

export const OFFICE_FILE_LIMIT = 20_971_520;
export const OFFICE_PART_LIMIT = 8_388_608;
export const OFFICE_TOTAL_LIMIT = 31_457_280;

const EXTENSIONS = new Set(['docx', 'xlsx', 'pptx', 'odt', 'ods', 'odp']);

export const isOfficeOpenXmlExtension = (ext: string): boolean => EXTENSIONS.has(ext.toLowerCase());

export interface ExtractedText {
  text: string;
  truncated: boolean;
}

type OfficeType = 'docx' | 'xlsx' | 'pptx' | 'odf';

const SHEET = /^xl\/worksheets\/sheet(\d+)\.xml$/;
const SLIDE = /^ppt\/slides\/slide(\d+)\.xml$/;

function wanted(type: OfficeType, path: string): boolean {
  const lower = path.toLowerCase();
  switch (type) {
    case 'docx':
      return lower === 'word/document.xml';
    case 'xlsx':
      return lower === 'xl/sharedstrings.xml' || SHEET.test(lower);
    case 'pptx':
      return SLIDE.test(lower);
    case 'odf':
      return lower === 'content.xml';
  }
}

/** The parts of one type, decoded as UTF-8, keyed by their lower-case path. */
function readParts(bytes: Uint8Array, type: OfficeType): Map<string, string> {
  // The directory is read once without inflating anything, so a forged archive is refused
  // before any of it is decompressed.
  let total = 0;
  unzipSync(bytes, {
    filter(file) {
      if (!wanted(type, file.name)) return false;
      total += file.originalSize;
      if (file.originalSize > OFFICE_PART_LIMIT || total > OFFICE_TOTAL_LIMIT) throw new Error(EN.officeCompressed);
      return false;
    },
  });
  const declared = new Map<string, number>();
  const files = unzipSync(bytes, {
    filter(file) {
      if (!wanted(type, file.name)) return false;
      declared.set(file.name, file.originalSize);
      return true;
    },
  });
  const decoder = new TextDecoder('utf-8');
  const parts = new Map<string, string>();
  for (const [name, data] of Object.entries(files)) {
    // fflate writes into a buffer of the declared size; a stored entry is cut to it here.
    parts.set(name.toLowerCase(), decoder.decode(data.subarray(0, declared.get(name) ?? 0)));
  }
  return parts;
}

const names = (...list: string[]) => new Set(list);

function docxText(xml: string): string {
  const paragraphs: string[] = [];
  const everything: string[] = [];
  let inParagraph = false;
  let paragraph: string[] = [];
  const runs = new ElementText(names('w:t'), (text) => {
    everything.push(text);
    if (inParagraph) paragraph.push(text);
  });
  scanXml(xml, {
    start(name, selfClosing) {
      if (name === 'w:p' && !selfClosing && !inParagraph) {
        inParagraph = true;
        paragraph = [];
      }
      runs.start(name, selfClosing);
    },
    end(name) {
      runs.end(name);
      if (name === 'w:p' && inParagraph) {
        inParagraph = false;
        const text = paragraph.join('').trim();
        if (text) paragraphs.push(text);
      }
    },
    text: (value) => runs.text(value),
    wantsText: () => runs.inside,
  });
  const text = paragraphs.length > 0 ? paragraphs.join('\n') : everything.join('');
  return text.replace(/\n{3,}/g, '\n\n').trim();
}

function textOf(xml: string, elementNames: ReadonlySet<string>): string {
  const pieces: string[] = [];
  const collector = new ElementText(elementNames, (text) => pieces.push(text));
  scanXml(xml, {
    start: (name, selfClosing) => collector.start(name, selfClosing),
    end: (name) => collector.end(name),
    text: (value) => collector.text(value),
    wantsText: () => collector.inside,
  });
  return pieces.join('');
}

const numbered = (parts: Map<string, string>, pattern: RegExp): string[] =>
  [...parts.keys()]
    .filter((name) => pattern.test(name))
    .sort((a, b) => Number(pattern.exec(a)![1]) - Number(pattern.exec(b)![1]))
    .map((name) => parts.get(name)!);

function pptxText(parts: Map<string, string>): string {
  const slides = numbered(parts, SLIDE);
  if (slides.length === 0) throw new Error(EN.pptxNoSlides);
  return slides
    .map((xml) => textOf(xml, names('a:t')).trim())
    .filter(Boolean)
    .join('\n\n');
}

function sharedStrings(xml: string | undefined): string[] {
  if (!xml) return [];
  const list: string[] = [];
  let pieces: string[] = [];
  const runs = new ElementText(names('t'), (text) => pieces.push(text));
  const items = new ElementText(names('si'), () => {
    list.push(pieces.join('').replace(/\s+/g, ' ').trim());
    pieces = [];
  });
  scanXml(xml, {
    start(name, selfClosing) {
      if (name === 'si' && selfClosing && !items.inside) list.push('');
      items.start(name, selfClosing);
      if (name === 'si' && !selfClosing && items.inside) runs.reset();
      if (items.inside) runs.start(name, selfClosing);
    },
    end(name) {
      if (items.inside) runs.end(name);
      items.end(name);
    },
    text: (value) => runs.text(value),
    wantsText: () => runs.inside,
  });
  return list;
}

function sheetLines(xml: string, strings: readonly string[]): string[] {
  const lines: string[] = [];
  let row: string[] | null = null;
  let cellType: string | null = null;
  let inCell = false;
  let value: string[] = [];
  let inline: string[] = [];
  const v = new ElementText(names('v'), (text) => value.push(text));
  const t = new ElementText(names('t'), (text) => inline.push(text));
  const finishCell = () => {
    let text: string;
    if (cellType === 's') {
      const raw = value.join('').trim();
      const index = /^\d+$/.test(raw) ? Number(raw) : -1;
      text = index >= 0 && index < strings.length ? strings[index]! : '';
    } else if (cellType === 'inlineStr') {
      text = inline.join('');
    } else {
      text = value.join('');
    }
    row!.push(text.trim());
  };
  scanXml(xml, {
    start(name, selfClosing, from, to) {
      if (name === 'row' && !selfClosing && row === null) {
        row = [];
        return;
      }
      if (row === null) return;
      if (name === 'c') {
        if (inCell) return;
        cellType = attributeOf(xml.slice(from, to), 't');
        value = [];
        inline = [];
        v.reset();
        t.reset();
        if (selfClosing) finishCell();
        else inCell = true;
        return;
      }
      if (inCell) {
        v.start(name, selfClosing);
        t.start(name, selfClosing);
      }
    },
    end(name) {
      if (row === null) return;
      if (name === 'row') {
        if (row.some(Boolean)) lines.push(row.join('\t'));
        row = null;
        inCell = false;
        return;
      }
      if (!inCell) return;
      if (name === 'c') {
        inCell = false;
        finishCell();
        return;
      }
      v.end(name);
      t.end(name);
    },
    text(value) {
      v.text(value);
      t.text(value);
    },
    wantsText: () => inCell && (v.inside || t.inside),
  });
  return lines;
}

function xlsxText(parts: Map<string, string>): string {
  const strings = sharedStrings(parts.get('xl/sharedstrings.xml'));
  const sheets = numbered(parts, SHEET);
  if (sheets.length === 0) throw new Error(EN.xlsxNoSheets);
  return sheets
    .map((xml) => sheetLines(xml, strings).join('\n'))
    .filter(Boolean)
    .join('\n\n');
}

const ODF_BLOCKS = names('text:p', 'text:h', 'table:p', 'table:h', 'text:table-cell', 'table:table-cell');

function odfText(xml: string): string {
  const lines: string[] = [];
  let inBlock = false;
  let block: string[] = [];
  const inner = new ElementText(names('text:p', 'text:h', 'text:span', 'text:s'), (text) => block.push(text));
  scanXml(xml, {
    start(name, selfClosing) {
      if (!inBlock && ODF_BLOCKS.has(name) && !selfClosing) {
        inBlock = true;
        block = [];
        inner.reset();
      }
      if (inBlock) inner.start(name, selfClosing);
    },
    end(name) {
      if (!inBlock) return;
      inner.end(name);
      if (ODF_BLOCKS.has(name)) {
        inBlock = false;
        inner.reset();
        const line = block.join('').trim();
        if (line) lines.push(line);
      }
    },
    text: (value) => inner.text(value),
    wantsText: () => inBlock && inner.inside,
  });
  if (lines.length === 0) return textOf(xml, names('text:p', 'text:h', 'text:span')).trim();
  return lines.join('\n');
}

export function cutToLimit(text: string, charLimit: number): ExtractedText {
  const limit = Math.max(0, Math.floor(charLimit));
  return longerThan(text, limit) ? { text: firstChars(text, limit), truncated: true } : { text, truncated: false };
}

export function extractOfficeText(bytes: Uint8Array, ext: string, charLimit: number): ExtractedText {
  const lower = ext.toLowerCase();
  if (!EXTENSIONS.has(lower)) throw new Error(EN.officeUnsupported(lower));
  if (bytes.length > OFFICE_FILE_LIMIT) throw new Error(EN.officeTooLarge);
  const type: OfficeType = lower === 'odt' || lower === 'ods' || lower === 'odp' ? 'odf' : (lower as OfficeType);
  const parts = readParts(bytes, type);
  let text: string;
  switch (type) {
    case 'docx': {
      const xml = parts.get('word/document.xml');
      if (!xml) throw new Error(EN.docxUnreadable);
      text = docxText(xml);
      break;
    }
    case 'pptx':
      text = pptxText(parts);
      break;
    case 'xlsx':
      text = xlsxText(parts);
      break;
    case 'odf': {
      const xml = parts.get('content.xml');
      if (!xml) throw new Error(EN.odfUnreadable);
      text = odfText(xml);
      break;
    }
  }
  return cutToLimit(text, charLimit);
}
