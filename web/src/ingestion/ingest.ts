// Turns each attached input into exactly one context item: text with its encoding detected,
// an image scaled for the model, a document of rendered PDF pages, office text, or a rejected
// item with a reason the user can read.
import { fromBase64 } from '../bridge/base64';
import { decodeImageBytes, decodeImageTicketed, readTicketed } from '../bridge/capture';
import { translate } from '../i18n';
import { notify } from '../notices/store';
import {
  ingestionLimits,
  isFileTooLarge,
  lastSegment,
  nextContextId,
  tooLargeItem,
  type ContextItem,
  type ImageContextItem,
  type RejectedContextItem,
} from './contextItems';
import { EXTRACTION_FAILED, runExtractionWorker } from './extractionWorker';
import { renderSvgInPage, scaleImageInPage } from './images';
import type { ExtractedText } from './officeExtraction';
import { decodeTextBytes } from './textDecoding';

const REFUSED_BINARY = new Set(
  'exe msi msix msu msp appx appxbundle msixbundle dll sys scr iso img wim esd vhd vhdx vmdk ova dmg pkg deb rpm apk zip rar 7z gz tgz bz2 xz zst lz4 tar cab jar war'.split(' '),
);
const BACKEND_IMAGES = new Set('ico tif tiff tga pnm ppm pgm pbm dds hdr qoi'.split(' '));
const IMAGE_TYPES = new Set(
  'png apng jpg jpeg jfif pjp pjpeg webp gif bmp avif heic heif jxl ico tif tiff tga pnm ppm pgm pbm dds hdr qoi svg'.split(' '),
);
const TEXT_EXTENSIONS = new Set(
  ('txt text md markdown json yaml yml csv tsv py js mjs cjs ts tsx jsx html htm css xml log ini toml sh sql rs go java ' +
    'kt kts swift c h cpp cc hpp cs rb php pl lua env cfg config conf rtf tex rst diff patch properties srt vtt bat cmd ' +
    'ps1 psm1 reg make mk dockerfile graphql proto asm sol vue svelte astro eml msg mbox mail email ics org adoc plain ' +
    'data nfo asc url webloc source setting sln csproj vbproj fsproj props targets resx xaml plist scss less sass gradle ' +
    'dart ex exs r rmd ipynb rss atom f f90 pas pp groovy tf tfvars prisma editorconfig gitignore gitattributes').split(' '),
);
const TEXT_FILE_NAMES = new Set(
  'dockerfile makefile gnumakefile license readme authors changelog .gitignore .gitattributes .editorconfig .npmrc .nvmrc .prettierrc .eslintrc'.split(' '),
);
const TEXT_MIME_TYPES = new Set(
  ('application/json application/javascript application/x-javascript application/xml application/sql application/rtf ' +
    'application/x-sh application/x-shellscript application/x-yaml application/x-httpd-php application/xhtml+xml ' +
    'message/rfc822 application/x-subrip').split(' '),
);
const DOCUMENT_MIME_TYPES: Record<string, string> = {
  'application/pdf': 'pdf',
  'application/msword': 'doc',
  'application/vnd.ms-excel': 'xls',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document': 'docx',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet': 'xlsx',
  'application/vnd.openxmlformats-officedocument.presentationml.presentation': 'pptx',
  'application/vnd.ms-excel.sheet.macroenabled.12': 'xlsm',
  'application/vnd.ms-excel.sheet.binary.macroenabled.12': 'xlsb',
};
const OFFICE = new Set(['docx', 'xlsx', 'pptx', 'odt', 'ods', 'odp']);
const LEGACY_OFFICE = new Set(['doc', 'xls', 'xlsm', 'xlsb']);

/** The last segment of a path; backslashes count as "/". */

/** The lower-case part after the last "."; none when the "." is the first character or missing. */
export function extensionOf(path: string): string {
  const base = lastSegment(path);
  const dot = base.lastIndexOf('.');
  return dot <= 0 ? '' : base.slice(dot + 1).toLowerCase();
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as BufferSource));
  let hex = '';
  for (const b of digest) hex += b.toString(16).padStart(2, '0');
  return hex;
}


function rejected(name: string, reason: string, contentSha256?: string): RejectedContextItem {
  return { id: nextContextId(), kind: 'rejected', name, reason, ...(contentSha256 ? { contentSha256 } : {}) };
}

// The back-end refuses to read any file over its own limit with this text.
const BACKEND_TOO_LARGE = /^File is too large \((\d+) MiB\)/;

/** An image item from a data URL, or the refusal when even the scaled image is over the file limit. */
function imageItem(name: string, dataUrl: string, extra: Partial<ImageContextItem>): ImageContextItem | RejectedContextItem {
  const { fileLimit } = ingestionLimits();
  if (dataUrl.length * 0.75 > fileLimit) {
    return rejected(name, translate('imageTooLarge')(Math.round(fileLimit / (1024 * 1024))), extra.contentSha256);
  }
  return { id: nextContextId(), kind: 'image', name, dataUrl, ...extra };
}

export async function imageFromDataUrl(dataUrl: string, name = 'screenshot.png'): Promise<ContextItem> {
  const comma = dataUrl.indexOf(',');
  if (comma < 0) return { id: nextContextId(), kind: 'image', name, dataUrl };
  let bytes: Uint8Array;
  let hash: string;
  try {
    bytes = fromBase64(dataUrl.slice(comma + 1));
    hash = await sha256Hex(bytes);
  } catch {
    return { id: nextContextId(), kind: 'image', name, dataUrl };
  }
  const mime = /^data:([^;,]+)/i.exec(dataUrl)?.[1] ?? 'image/png';
  const scaled = await scaleImageInPage(bytes, mime, ingestionLimits().imageEdge);
  if (!scaled) return { id: nextContextId(), kind: 'image', name, dataUrl, contentSha256: hash };
  return imageItem(name, scaled, { size: bytes.length, contentSha256: hash });
}

export async function ingestPath(path: string, ticket: string): Promise<ContextItem> {
  const name = lastSegment(path);
  const ext = extensionOf(name);
  if (REFUSED_BINARY.has(ext)) return rejected(name, translate('unsupportedBinary')(ext));
  const { imageEdge, fileLimit } = ingestionLimits();
  if (BACKEND_IMAGES.has(ext)) {
    const decoded = await decodeImageTicketed(ticket, path, imageEdge, fileLimit);
    if (decoded.status === 'ok') {
      return imageItem(decoded.name || name, `data:${decoded.mime};base64,${decoded.base64}`, {
        size: decoded.size,
        contentSha256: decoded.contentSha256,
      });
    }
    if (decoded.status === 'too_large') return tooLargeItem(decoded.name || name, decoded.size);
    return rejected(decoded.name || name, translate('imageUnreadable'));
  }
  let file;
  try {
    file = await readTicketed(ticket, path);
  } catch (error) {
    // Told as every other file over the limit is, not as a failed read.
    const mib = BACKEND_TOO_LARGE.exec(error instanceof Error ? error.message : String(error))?.[1];
    if (mib !== undefined) return tooLargeItem(name, Number(mib) * 1024 * 1024);
    throw error;
  }
  if (isFileTooLarge(file.size)) return tooLargeItem(file.name, file.size);
  return ingestBytes(file.name, file.bytes, file.size, file.mime);
}

const IMAGE_MIME: Record<string, string> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  jfif: 'image/jpeg',
  pjp: 'image/jpeg',
  pjpeg: 'image/jpeg',
  svg: 'image/svg+xml',
  ico: 'image/x-icon',
  tif: 'image/tiff',
  tiff: 'image/tiff',
};

function imageSubtype(mime: string): string {
  if (!mime.startsWith('image/')) return '';
  const subtype = mime.slice(6).split('+')[0]!.toLowerCase();
  if (subtype === 'pjpeg') return 'jpeg';
  if (subtype === 'x-icon' || subtype === 'vnd.microsoft.icon') return 'ico';
  return subtype;
}

async function ingestImage(name: string, bytes: Uint8Array, size: number, type: string, hash: string): Promise<ContextItem> {
  const { imageEdge } = ingestionLimits();
  const scaled = await scaleImageInPage(bytes, IMAGE_MIME[type] ?? `image/${type}`, imageEdge);
  if (scaled) return imageItem(name, scaled, { size, contentSha256: hash });
  try {
    const decoded = await decodeImageBytes(bytes, imageEdge);
    return imageItem(name, `data:${decoded.mime};base64,${decoded.base64}`, {
      size: decoded.size || size,
      contentSha256: hash,
    });
  } catch {
    return rejected(name, translate('imageUnreadable'), hash);
  }
}

async function ingestSvg(name: string, bytes: Uint8Array, size: number, hash: string): Promise<ContextItem> {
  const { textLimit, imageEdge } = ingestionLimits();
  const text = decodeTextBytes(bytes, { limit: textLimit, hint: 'svg' });
  const rendered = await renderSvgInPage(bytes, imageEdge);
  if (!rendered) {
    if (text) return { id: nextContextId(), kind: 'file', name, size, text: text.text, truncated: text.truncated, contentSha256: hash };
    return rejected(name, translate('imageUnreadable'), hash);
  }
  return imageItem(name, rendered, {
    size,
    contentSha256: hash,
    ...(text ? { text: text.text, textTruncated: text.truncated } : {}),
  });
}

async function ingestPdf(name: string, bytes: Uint8Array, hash: string): Promise<ContextItem> {
  const { textLimit, imageEdge } = ingestionLimits();
  try {
    const { extractPdfContext } = await import('./pdfExtraction');
    const result = await extractPdfContext(bytes, textLimit, imageEdge);
    if (result.kind === 'error') return rejected(name, result.message, hash);
    if (result.kind === 'too_large') return rejected(name, translate('pdfTooLarge'), hash);
    if (result.truncated) {
      notify({ key: 'pdf-truncated', kind: 'warn', text: translate('pdfTruncatedNotice')(result.truncation) });
    }
    if (result.kind === 'text') {
      return { id: nextContextId(), kind: 'file', name, size: bytes.length, text: result.text, truncated: result.truncated, contentSha256: hash };
    }
    const stem = name.replace(/\.pdf$/i, '');
    return {
      id: nextContextId(),
      kind: 'document',
      name,
      size: bytes.length,
      pages: result.pages.map((page, index) => ({ name: page.name || `${stem} · Seite ${index + 1}`, dataUrl: page.dataUrl })),
      truncated: result.truncated,
      contentSha256: hash,
    };
  } catch (error) {
    return rejected(name, error instanceof Error && error.message ? error.message : translate('pdfUnreadable'), hash);
  }
}

/** Where the office extractors run: a module worker per file, or (Open XML only) the page. */
export interface OfficeRunners {
  office(bytes: Uint8Array, ext: string, charLimit: number): Promise<ExtractedText>;
  legacy(bytes: Uint8Array, ext: string, charLimit: number): Promise<ExtractedText>;
}

const workerRunners: OfficeRunners = {
  office: (bytes, ext, charLimit) =>
    typeof Worker === 'function'
      ? runExtractionWorker(() => new Worker(new URL('./officeWorker.ts', import.meta.url), { type: 'module' }), bytes, ext, charLimit)
      : import('./officeExtraction').then((m) => m.extractOfficeText(bytes, ext, charLimit)),
  // The workbook reader runs only behind frozen prototypes in its worker, so there is no
  // fallback in the page.
  legacy: (bytes, ext, charLimit) =>
    typeof Worker === 'function'
      ? runExtractionWorker(() => new Worker(new URL('./legacyOfficeWorker.ts', import.meta.url), { type: 'module' }), bytes, ext, charLimit)
      : Promise.reject(new Error(EXTRACTION_FAILED)),
};

let runners: OfficeRunners = workerRunners;

/** Tests run the extractors in place of the workers. */
export function setOfficeRunnersForTests(next: OfficeRunners | null): void {
  runners = next ?? workerRunners;
}

async function ingestOffice(
  name: string,
  bytes: Uint8Array,
  type: string,
  hash: string,
  legacy: boolean,
): Promise<ContextItem> {
  const { textLimit } = ingestionLimits();
  let result: ExtractedText;
  try {
    result = await (legacy ? runners.legacy : runners.office)(bytes, type, textLimit);
  } catch (error) {
    const message = error instanceof Error ? error.message : '';
    return rejected(name, message ? `${name} could not be read: ${message}` : translate('fileUnreadable')(name), hash);
  }
  let text = result.text;
  if (result.truncated) {
    text += `\n\n${translate('truncated')(Math.round(bytes.length / 1024), Math.max(1, Math.round(textLimit / 1024)))}`;
  }
  if (!legacy && !text.trim()) return rejected(name, translate('fileNoText')(type), hash);
  return { id: nextContextId(), kind: 'file', name, size: bytes.length, text, truncated: result.truncated, contentSha256: hash };
}

export async function ingestBytes(name: string, bytes: Uint8Array, size?: number, mime = ''): Promise<ContextItem> {
  const hash = await sha256Hex(bytes);
  const base = lastSegment(name).toLowerCase();
  const ext = extensionOf(base);
  const m = mime.toLowerCase().split(';')[0]!.trim();
  const subtype = imageSubtype(m);
  const documentType = DOCUMENT_MIME_TYPES[m] ?? ext;
  const imageType = subtype || ext;
  const fileSize = size || bytes.length;
  const { textLimit } = ingestionLimits();

  if (ext === 'svg' || subtype === 'svg') return ingestSvg(name, bytes, fileSize, hash);
  if (IMAGE_TYPES.has(imageType)) return ingestImage(name, bytes, fileSize, imageType, hash);
  if (documentType === 'pdf') return ingestPdf(name, bytes, hash);
  if (TEXT_EXTENSIONS.has(ext) || TEXT_FILE_NAMES.has(base) || m.startsWith('text/') || TEXT_MIME_TYPES.has(m)) {
    const decoded = decodeTextBytes(bytes, { limit: textLimit, hint: ext });
    if (!decoded) return rejected(name, translate('invalidText'), hash);
    return { id: nextContextId(), kind: 'file', name, size: fileSize, text: decoded.text, truncated: decoded.truncated, contentSha256: hash };
  }
  if (OFFICE.has(documentType)) return ingestOffice(name, bytes, documentType, hash, false);
  if (LEGACY_OFFICE.has(documentType)) return ingestOffice(name, bytes, documentType, hash, true);
  if (ext === 'pub') return rejected(name, translate('unsupportedPub'), hash);
  if (ext === 'ppt') return rejected(name, translate('unsupportedPpt'), hash);
  const decoded = decodeTextBytes(bytes, { limit: textLimit, hint: ext });
  if (!decoded) return rejected(name, translate('unsupportedBinary')(ext), hash);
  return { id: nextContextId(), kind: 'file', name, size: fileSize, text: decoded.text, truncated: decoded.truncated, contentSha256: hash };
}
