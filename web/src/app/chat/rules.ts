// The chat window's rules that need no view: attachment limits and the order in which new items
// are accepted, size texts, the beta test of a version, slot tooltips and the chat report body.
import type { ChatMessage } from '../../chat/chatMessage';
import {
  dedupeContextItems,
  estimatedImageBytes,
  IMAGE_BUDGET_BYTES,
  LARGE_CONTEXT_IMAGE_BYTES,
  LARGE_CONTEXT_PAGES,
  MAX_ATTACHMENTS_PER_MESSAGE,
  pageCount,
  type ContextItem,
} from '../../ingestion/contextItems';
import { firstChars } from '../../text/characters';

const KIB = 1024;
const MIB = 1024 * 1024;
/** The service's file limit when it has not told one. */
export const UNKNOWN_SERVICE_FILE_BYTES = 25 * MIB;
export const REPORT_CONTENT_LIMIT = 32_000;
/** How long a copy button says "copied". */
export const COPIED_MS = 1_200;

export function attachmentLimit(maxFilesPerMessage: number): number {
  const n = Number.isFinite(maxFilesPerMessage) ? Math.floor(maxFilesPerMessage) : MAX_ATTACHMENTS_PER_MESSAGE;
  return Math.min(MAX_ATTACHMENTS_PER_MESSAGE, Math.max(1, n));
}

/** The file size limit in MiB: the setting, never above the service's maximum (25 MiB when unknown). */
export function fileSizeLimitMb(settingMb: number, serviceMaxBytes: number | null): { limitMb: number; lowered: boolean } {
  const ceiling = Math.max(1, Math.floor((serviceMaxBytes ?? UNKNOWN_SERVICE_FILE_BYTES) / MIB));
  if (settingMb > ceiling) return { limitMb: ceiling, lowered: true };
  return { limitMb: Math.max(1, settingMb), lowered: false };
}

export function formatSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${Math.round(bytes / KIB)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

const imageBytes = (items: readonly ContextItem[]) => items.reduce((sum, item) => sum + estimatedImageBytes(item), 0);
const pages = (items: readonly ContextItem[]) => items.reduce((sum, item) => sum + pageCount(item), 0);

export interface Addition {
  /** The composer's items after the addition. */
  items: ContextItem[];
  duplicates: boolean;
  /** Items left out because the composer already holds the attachment limit. */
  overLimit: number;
  budgetReached: boolean;
  largeContext: boolean;
}

/**
 * Adds items to the composer: duplicates (same content hash) dropped, items accepted in order while
 * the estimated image bytes stay within the budget, at most `limit` items kept (the first win).
 * The large-context warning is due only when nothing was skipped for the budget, no added item is a
 * truncated document, it was not shown yet, and this addition crosses one of its thresholds.
 */
export function planAddition(existing: readonly ContextItem[], incoming: readonly ContextItem[], limit: number, largeWarned: boolean): Addition {
  const { items: fresh, duplicateCount } = dedupeContextItems(existing, incoming);
  const beforeBytes = imageBytes(existing);
  const beforePages = pages(existing);
  let bytes = beforeBytes;
  const accepted: ContextItem[] = [];
  let skipped = false;
  for (const item of fresh) {
    const cost = estimatedImageBytes(item);
    if (bytes + cost > IMAGE_BUDGET_BYTES) {
      skipped = true;
      continue;
    }
    bytes += cost;
    accepted.push(item);
  }
  const items = [...existing, ...accepted].slice(0, Math.max(existing.length, limit));
  const added = items.slice(existing.length);
  const afterBytes = imageBytes(items);
  const afterPages = pages(items);
  const crosses =
    (beforeBytes <= LARGE_CONTEXT_IMAGE_BYTES && afterBytes > LARGE_CONTEXT_IMAGE_BYTES) ||
    (beforePages <= LARGE_CONTEXT_PAGES && afterPages > LARGE_CONTEXT_PAGES);
  const truncatedDocument = added.some((item) => item.kind === 'document' && item.truncated);
  return {
    items,
    duplicates: duplicateCount > 0,
    overLimit: existing.length + accepted.length - items.length,
    budgetReached: skipped,
    largeContext: !skipped && !truncatedDocument && !largeWarned && crosses,
  };
}

/**
 * A beta: the pre-release part (after the first "-", before any "+") ends in "beta" or "b" with
 * optional digits and dots, or the core version ends in a digit, "b", optional digits and an
 * optional "." with digits.
 */
export function isBetaVersion(version: string | null | undefined): boolean {
  if (!version) return false;
  const withoutBuild = version.split('+')[0]!;
  const dash = withoutBuild.indexOf('-');
  const core = dash < 0 ? withoutBuild : withoutBuild.slice(0, dash);
  const pre = dash < 0 ? '' : withoutBuild.slice(dash + 1);
  if (/(?:beta|b)[\d.]*$/i.test(pre)) return true;
  return /\db\d*(?:\.\d+)?$/i.test(core);
}

/** The chat's messages as the report sends them: "User: …" / "Assistant: …" joined by blank lines, cut to 32,000 characters. */
export function reportContent(messages: readonly Pick<ChatMessage, 'role' | 'content'>[]): string {
  const content = messages.map((m) => `${m.role === 'user' ? 'User' : 'Assistant'}: ${m.content}`).join('\n\n');
  return firstChars(content, REPORT_CONTENT_LIMIT);
}

export interface ReportBody {
  messageId: string;
  occurredAt: string;
  model: string | null;
  includeText: boolean;
  content?: string;
}

export function reportBody(messages: readonly ChatMessage[], slotModel: string, includeText: boolean, now: Date): ReportBody {
  const lastWithModel = [...messages].reverse().find((m) => m.role === 'assistant' && m.model);
  const body: ReportBody = {
    messageId: messages.at(-1)?.id ?? 'chat',
    occurredAt: now.toISOString(),
    model: lastWithModel?.model ?? (slotModel.trim() ? slotModel : null),
    includeText,
  };
  if (includeText) body.content = reportContent(messages);
  return body;
}

/** Where the list's content is hidden: the fade styling of the message list. */
export function hiddenEdges(scrollTop: number, clientHeight: number, scrollHeight: number): 'none' | 'top' | 'bottom' | 'both' {
  const top = scrollTop > 1;
  const bottom = scrollTop + clientHeight < scrollHeight - 1;
  return top && bottom ? 'both' : top ? 'top' : bottom ? 'bottom' : 'none';
}

export const FOLLOW_DISTANCE_PX = 24;
export const QUESTION_TOP_GAP_PX = 8;

/**
 * Where following scrolls to: the last question's bubble 8 px below the list's top, never past the
 * end. `questionTop` is the bubble's offset inside the scrolled content.
 */
export function followTarget(questionTop: number | null, clientHeight: number, scrollHeight: number): number {
  const end = Math.max(0, scrollHeight - clientHeight);
  if (questionTop === null) return end;
  return Math.min(end, Math.max(0, questionTop - QUESTION_TOP_GAP_PX));
}
