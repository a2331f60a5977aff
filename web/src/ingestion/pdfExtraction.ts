// PDF attachments: the text layer cut to the chat input budget, or, for scans, the pages
// rendered as JPEG images within the page and byte budgets. pdf.js is loaded on first use.
import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';
import { charsForTokens, MAX_REQUEST_TOKENS, TOKENS_PER_IMAGE, TOKENS_PER_PART, tokensForChars, wholeTokensOfChars } from '../engine/tokenEstimate';
import { charCount, firstChars } from '../text/characters';

export const PDF_PAGE_BYTE_LIMIT = 23_068_672;

const tokensForText = (length: number) => tokensForChars(length) + TOKENS_PER_PART;
const charsForTextTokens = (tokens: number) => charsForTokens(Math.max(0, tokens - TOKENS_PER_PART));

export interface PdfTruncationRecord {
  includedPages: number;
  cutAtPage: number;
  totalPages: number;
  estimatedTokens: number;
  tokenLimit: number;
  reason: 'token_limit' | 'byte_safety_limit';
}

export interface PdfPageImage {
  name: string;
  dataUrl: string;
}

export type PdfExtraction =
  | { kind: 'text'; text: string; truncated: false }
  | { kind: 'text'; text: string; truncated: true; truncation: PdfTruncationRecord }
  | { kind: 'pages'; pages: PdfPageImage[]; truncated: false }
  | { kind: 'pages'; pages: PdfPageImage[]; truncated: true; truncation: PdfTruncationRecord }
  | { kind: 'too_large'; message: string }
  | { kind: 'error'; message: string };

export function pdfTextBudgetForCharLimit(charLimit: number): { tokenLimit: number; maxTextChars: number } {
  const a = Number.isFinite(charLimit)
    ? Math.max(1, Math.floor(charLimit))
    : charsForTokens(MAX_REQUEST_TOKENS);
  const tokenLimit = Math.min(MAX_REQUEST_TOKENS, Math.max(9, wholeTokensOfChars(a)));
  return { tokenLimit, maxTextChars: Math.max(1, Math.min(a, charsForTextTokens(tokenLimit))) };
}

export function pdfImagePageBudget(tokenLimit: number): number {
  const t = Number.isFinite(tokenLimit) ? Math.max(0, Math.floor(tokenLimit)) : 0;
  return Math.floor(Math.max(0, t - TOKENS_PER_PART) / TOKENS_PER_IMAGE);
}

type PdfJs = typeof import('pdfjs-dist');

let pdfjs: Promise<PdfJs> | null = null;

async function loadPdfJsModule(): Promise<PdfJs> {
  const [lib, worker] = await Promise.all([
    import('pdfjs-dist'),
    import('pdfjs-dist/build/pdf.worker.min.mjs?url'),
  ]);
  lib.GlobalWorkerOptions.workerSrc = worker.default;
  return lib;
}

/** pdf.js with its worker script, loaded once. */
export function loadPdfJs(): Promise<PdfJs> {
  pdfjs ??= loadPdfJsModule().catch((error: unknown) => {
    pdfjs = null;
    throw error;
  });
  return pdfjs;
}

const messageOf = (error: unknown): string | null =>
  error instanceof Error && error.message ? error.message : typeof error === 'string' && error ? error : null;

async function extractText(doc: PDFDocumentProxy, tokenLimit: number, maxTextChars: number): Promise<PdfExtraction> {
  const total = doc.numPages;
  let text = '';
  let chars = 0;
  for (let number = 1; number <= total; number += 1) {
    const page = await doc.getPage(number);
    let pageText: string;
    try {
      const content = await page.getTextContent();
      pageText = content.items.map((item) => ('str' in item && typeof item.str === 'string' ? item.str : '')).join(' ') + '\n\n';
    } finally {
      page.cleanup();
    }
    const joined = chars + charCount(pageText);
    if (joined > maxTextChars || tokensForText(joined) > tokenLimit) {
      const cut = firstChars(pageText, Math.max(0, maxTextChars - chars));
      const result = text + cut;
      return {
        kind: 'text',
        text: result,
        truncated: true,
        truncation: {
          includedPages: number - 1,
          cutAtPage: number,
          totalPages: total,
          estimatedTokens: tokensForText(chars + charCount(cut)),
          tokenLimit,
          reason: 'token_limit',
        },
      };
    }
    text += pageText;
    chars = joined;
  }
  return { kind: 'text', text, truncated: false };
}

const TOO_LARGE: PdfExtraction = { kind: 'too_large', message: 'PDF pages exceed the chat input limit.' };

async function renderPages(doc: PDFDocumentProxy, maxEdge: number, tokenLimit: number): Promise<PdfExtraction> {
  const total = doc.numPages;
  const budget = pdfImagePageBudget(tokenLimit);
  const edge = total > 50 ? Math.min(maxEdge, 1024) : total > 25 ? Math.min(maxEdge, 1280) : maxEdge;
  const quality = total > 25 ? 0.82 : 0.86;
  const pages: PdfPageImage[] = [];
  let estimated = TOKENS_PER_PART;
  let bytes = 0;
  const cut = (cutAtPage: number, reason: PdfTruncationRecord['reason']): PdfExtraction =>
    pages.length === 0
      ? TOO_LARGE
      : {
          kind: 'pages',
          pages,
          truncated: true,
          truncation: { includedPages: pages.length, cutAtPage, totalPages: total, estimatedTokens: estimated, tokenLimit, reason },
        };
  for (let number = 1; number <= total; number += 1) {
    if (pages.length >= budget) return cut(number, 'token_limit');
    let page: PDFPageProxy;
    try {
      page = await doc.getPage(number);
    } catch {
      return { kind: 'error', message: `PDF page ${number} could not be read.` };
    }
    let dataUrl: string;
    try {
      const base = page.getViewport({ scale: 1 });
      const scale = Math.min(2, Math.max(1, edge / Math.max(base.width, base.height)));
      const viewport = page.getViewport({ scale });
      const canvas = document.createElement('canvas');
      canvas.width = Math.max(1, Math.floor(viewport.width));
      canvas.height = Math.max(1, Math.floor(viewport.height));
      const context = canvas.getContext('2d', { alpha: false });
      if (!context) return { kind: 'error', message: 'PDF page could not be rendered.' };
      context.fillStyle = '#ffffff';
      context.fillRect(0, 0, canvas.width, canvas.height);
      try {
        await page.render({ canvasContext: context, viewport }).promise;
      } catch {
        return { kind: 'error', message: `PDF page ${number} could not be rendered.` };
      }
      dataUrl = canvas.toDataURL('image/jpeg', quality);
    } finally {
      page.cleanup();
    }
    const size = dataUrl.length * 0.75;
    if (bytes + size > PDF_PAGE_BYTE_LIMIT) return cut(number, 'byte_safety_limit');
    bytes += size;
    pages.push({ name: `Seite ${number}`, dataUrl });
    estimated += TOKENS_PER_IMAGE;
  }
  if (pages.length === 0) return { kind: 'error', message: 'PDF pages could not be rendered.' };
  return { kind: 'pages', pages, truncated: false };
}

export async function extractPdfContext(bytes: Uint8Array, charLimit: number, maxEdge: number): Promise<PdfExtraction> {
  const lib = await loadPdfJs();
  let doc: PDFDocumentProxy;
  // pdf.js takes ownership of the buffer it is given, so it gets a copy.
  const task = lib.getDocument({ data: bytes.slice(), isEvalSupported: false });
  try {
    doc = await task.promise;
  } catch (error) {
    await task.destroy().catch(() => undefined);
    return { kind: 'error', message: messageOf(error) ?? 'PDF unreadable' };
  }
  try {
    const { tokenLimit, maxTextChars } = pdfTextBudgetForCharLimit(charLimit);
    const text = await extractText(doc, tokenLimit, maxTextChars);
    if (text.kind === 'text' && (text.truncated || text.text.trim().length >= 20)) return text;
    return await renderPages(doc, maxEdge, tokenLimit);
  } finally {
    await doc.destroy().catch(() => undefined);
  }
}
