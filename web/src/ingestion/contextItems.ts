// What the user attaches to a question, the page's ingestion limits, and the checks the chat
// window applies when it adds items to the composer.
import { translate } from '../i18n/translate';
import { firstChars, longerThan } from '../text/characters';

export type TextSource = 'Selection' | 'Clipboard';

export interface TextContextItem {
  id: string;
  kind: 'text';
  source: TextSource;
  text: string;
  truncated: boolean;
}

export interface FileContextItem {
  id: string;
  kind: 'file';
  name: string;
  size: number;
  text: string;
  truncated: boolean;
  contentSha256?: string;
  attachmentSha256?: string;
}

export interface ImageContextItem {
  id: string;
  kind: 'image';
  name: string;
  dataUrl: string;
  size?: number;
  contentSha256?: string;
  /** The SVG source, for SVG images whose text could be decoded. */
  text?: string;
  textTruncated?: boolean;
  /** Set by the user: send `text` instead of the picture. */
  sendAsText?: boolean;
  attachmentSha256?: string;
}

export interface DocumentPage {
  name: string;
  dataUrl: string;
  attachmentSha256?: string;
}

export interface DocumentContextItem {
  id: string;
  kind: 'document';
  name: string;
  size: number;
  pages: DocumentPage[];
  truncated: boolean;
  contentSha256: string;
}

export interface RejectedContextItem {
  id: string;
  kind: 'rejected';
  name: string;
  reason: string;
  contentSha256?: string;
  /** The file's size, when the file limit refused it: told in a notice, never kept as a card. */
  tooLargeBytes?: number;
}

export type ContextItem =
  | TextContextItem
  | FileContextItem
  | ImageContextItem
  | DocumentContextItem
  | RejectedContextItem;

export type ContextItemKind = ContextItem['kind'];

let counter = 0;

/** "ctx-" and the page's next number, from 1. */
export function nextContextId(): string {
  counter += 1;
  return `ctx-${counter}`;
}

export const DEFAULT_TEXT_LIMIT = 161_000;
export const DEFAULT_IMAGE_EDGE = 1568;
export const DEFAULT_FILE_LIMIT = 26_214_400;

export const MAX_ATTACHMENTS_PER_MESSAGE = 100;
export const IMAGE_BUDGET_BYTES = 100_663_296;
export const LARGE_CONTEXT_IMAGE_BYTES = 12_582_912;
export const LARGE_CONTEXT_PAGES = 30;
export const ENCODING_SAMPLE_BYTES = 131_072;

export interface IngestionLimits {
  /** Characters of text (bytes when a file's encoding is detected). */
  textLimit: number;
  /** Longest image edge in pixels. */
  imageEdge: number;
  /** Bytes of one file, and of one scaled image. */
  fileLimit: number;
}

let limits: IngestionLimits = {
  textLimit: DEFAULT_TEXT_LIMIT,
  imageEdge: DEFAULT_IMAGE_EDGE,
  fileLimit: DEFAULT_FILE_LIMIT,
};

export function setIngestionLimits(textLimit: number, imageEdge: number, fileLimit?: number): void {
  limits = {
    textLimit: Math.max(1024, Math.floor(textLimit)),
    imageEdge: Math.max(256, Math.floor(imageEdge)),
    fileLimit: fileLimit === undefined ? limits.fileLimit : Math.max(1, Math.floor(fileLimit)),
  };
}

export function ingestionLimits(): Readonly<IngestionLimits> {
  return limits;
}

export function resetIngestionForTests(): void {
  counter = 0;
  limits = { textLimit: DEFAULT_TEXT_LIMIT, imageEdge: DEFAULT_IMAGE_EDGE, fileLimit: DEFAULT_FILE_LIMIT };
}

export const isFileTooLarge = (size: number): boolean => size > limits.fileLimit;

const MIB = 1024 * 1024;

/** The two numbers of the `fileTooLarge` text: the size in MiB ("<1" below 1 MiB) and the limit in MiB. */
export function fileTooLargeArgs(size: number): [string | number, number] {
  return [size < MIB ? '<1' : Math.round(size / MIB), Math.round(limits.fileLimit / MIB)];
}

/** The refusal of a file over the file limit. */
export function tooLargeItem(name: string, size: number): RejectedContextItem {
  return { id: nextContextId(), kind: 'rejected', name, reason: translate('fileTooLarge')(...fileTooLargeArgs(size)), tooLargeBytes: size };
}

export function estimatedImageBytes(item: ContextItem): number {
  if (item.kind === 'image') {
    if (item.sendAsText && item.text) return 0;
    return item.dataUrl.length * 0.75;
  }
  if (item.kind === 'document') return item.pages.reduce((sum, page) => sum + page.dataUrl.length * 0.75, 0);
  return 0;
}

export const pageCount = (item: ContextItem): number => (item.kind === 'document' ? item.pages.length : 0);

export function dedupeContextItems(
  existing: readonly ContextItem[],
  incoming: readonly ContextItem[],
): { items: ContextItem[]; duplicateCount: number } {
  const seen = new Set<string>();
  for (const item of existing) {
    const hash = 'contentSha256' in item ? item.contentSha256 : undefined;
    if (hash) seen.add(hash);
  }
  const items: ContextItem[] = [];
  let duplicateCount = 0;
  for (const item of incoming) {
    const hash = 'contentSha256' in item ? item.contentSha256 : undefined;
    if (hash && seen.has(hash)) {
      duplicateCount += 1;
      continue;
    }
    if (hash) seen.add(hash);
    items.push(item);
  }
  return { items, duplicateCount };
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export const isBareUuid = (text: string): boolean => UUID.test(text.trim());

export function textItem(text: string, source: TextSource = 'Selection'): TextContextItem {
  const { textLimit } = ingestionLimits();
  const truncated = longerThan(text, textLimit);
  return { id: nextContextId(), kind: 'text', source, text: truncated ? firstChars(text, textLimit) : text, truncated };
}

export const lastSegment = (path: string): string => path.replace(/\\/g, '/').split('/').pop() ?? '';
