// Runs the context ingestion in a page built like the application's, under its CSP, so the
// pdf.js worker and the office workers load as built assets. The fixtures are made here.
import * as XLSX from 'xlsx';
import { ingestBytes, setIngestionLimits } from '../src/ingestion';
import { extractPdfContext } from '../src/ingestion/pdfExtraction';
import { buildDoc, docx } from '../test-support/officeFixtures';
import { writePdf } from '../test-support/pdfWriter';

declare global {
  interface Window {
    __ruvaIngestionProbe?: typeof probe;
  }
}

async function canvasBytes(width: number, height: number, alpha: boolean): Promise<Uint8Array> {
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d')!;
  context.fillStyle = alpha ? 'rgba(200, 40, 40, 0.5)' : '#3366cc';
  context.fillRect(0, 0, width, height);
  const blob = await canvas.convertToBlob({ type: 'image/png' });
  return new Uint8Array(await blob.arrayBuffer());
}

async function imageSize(dataUrl: string): Promise<{ width: number; height: number; mime: string }> {
  const image = new Image();
  image.src = dataUrl;
  await image.decode();
  return { width: image.naturalWidth, height: image.naturalHeight, mime: dataUrl.slice(5, dataUrl.indexOf(';')) };
}

/** The first value of the first JPEG quantisation table: 4 at quality 0.86, 6 at 0.82 (libjpeg scaling). */
function firstQuantValue(dataUrl: string): number {
  const bytes = Uint8Array.from(atob(dataUrl.slice(dataUrl.indexOf(',') + 1)), (c) => c.charCodeAt(0));
  for (let i = 2; i + 5 < bytes.length; i += 1) if (bytes[i] === 0xff && bytes[i + 1] === 0xdb) return bytes[i + 5]!;
  return -1;
}

const probe = {
  async image(width: number, height: number, alpha: boolean) {
    const item = await ingestBytes('bild.png', await canvasBytes(width, height, alpha));
    if (item.kind !== 'image') return { kind: item.kind, reason: item.kind === 'rejected' ? item.reason : '' };
    return { kind: item.kind, ...(await imageSize(item.dataUrl)) };
  },

  async svg() {
    const source = '<svg xmlns="http://www.w3.org/2000/svg" width="4000" height="2000"><rect width="4000" height="2000" fill="#0a0"/></svg>';
    const item = await ingestBytes('logo.svg', new TextEncoder().encode(source));
    if (item.kind !== 'image') return { kind: item.kind };
    return { kind: item.kind, text: item.text, textTruncated: item.textTruncated, ...(await imageSize(item.dataUrl)) };
  },

  async scannedPdf(pages: number, charLimit: number) {
    const result = await extractPdfContext(writePdf(Array.from({ length: pages }, () => ({}))), charLimit, 1568);
    if (result.kind !== 'pages') return result;
    const first = await imageSize(result.pages[0]!.dataUrl);
    return {
      kind: result.kind,
      names: result.pages.map((p) => p.name),
      truncation: result.truncated ? result.truncation : null,
      first,
      quant: firstQuantValue(result.pages[0]!.dataUrl),
    };
  },

  /** Rendered sizes of single scanned pages of these sizes in points. */
  async pageSizes(sizes: [number, number][]) {
    const out = [];
    for (const [width, height] of sizes) {
      const result = await extractPdfContext(writePdf([{ width, height }]), 161_000, 1568);
      out.push(result.kind === 'pages' ? await imageSize(result.pages[0]!.dataUrl) : result.kind);
    }
    return out;
  },

  async scannedPdfItem() {
    const item = await ingestBytes('Scan.PDF', writePdf([{}, {}]));
    return item.kind === 'document' ? { kind: item.kind, names: item.pages.map((p) => p.name) } : item;
  },

  async office() {
    setIngestionLimits(161_000, 1568);
    const book = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([['Name', 'Wert'], ['Äpfel', 3]]), 'Tabelle');
    const xls = new Uint8Array(XLSX.write(book, { type: 'array', bookType: 'biff8' }) as ArrayBuffer);
    const items = await Promise.all([
      ingestBytes('brief.docx', docx(['Sehr geehrte Damen', 'und Herren'])),
      ingestBytes('liste.xls', xls),
      ingestBytes('alt.doc', buildDoc({ pieces: [{ text: 'Altes Word\r' }, { text: 'Dokument', compressed: true }] })),
      ingestBytes('kaputt.doc', Uint8Array.of(0xd0, 0xcf, 0x11, 0xe0, 1, 2, 3)),
    ]);
    return items.map((item) => (item.kind === 'file' ? item.text : item.kind === 'rejected' ? `rejected: ${item.reason}` : item.kind));
  },
};

window.__ruvaIngestionProbe = probe;
