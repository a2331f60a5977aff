// The history panel's rules without a view: list entries from the store's items, age groups,
// relative times, row tooltips and where the context menu stands.
import type { Language } from '../../../i18n';

export type HistorySlot = 'quick' | 'deep';

export interface HistoryEntry {
  id: string;
  title: string;
  /** ISO-8601 text as the store wrote it. */
  updatedAt: string;
  messageCount: number;
  slot: HistorySlot;
}

export const AGE_GROUPS = ['today', 'yesterday', 'week', 'month', 'older'] as const;
export type AgeGroup = (typeof AGE_GROUPS)[number];

export const GROUP_TEXT = {
  today: 'historyGroupToday',
  yesterday: 'historyGroupYesterday',
  week: 'historyGroupWeek',
  month: 'historyGroupMonth',
  older: 'historyGroupOlder',
} as const satisfies Record<AgeGroup, string>;

export type HistoryRow = { kind: 'group'; group: AgeGroup } | { kind: 'entry'; entry: HistoryEntry };

/** A list entry from one session list item; an item without an id is skipped. */
export function toEntry(item: unknown): HistoryEntry | null {
  if (typeof item !== 'object' || item === null) return null;
  const raw = item as Record<string, unknown>;
  if (typeof raw.id !== 'string') return null;
  return {
    id: raw.id,
    title: typeof raw.title === 'string' ? raw.title : '',
    updatedAt: typeof raw.updatedAt === 'string' ? raw.updatedAt : '',
    messageCount: typeof raw.messageCount === 'number' ? raw.messageCount : 0,
    slot: raw.slot === 'deep' ? 'deep' : 'quick',
  };
}

const DAY_MS = 86_400_000;
const midnight = (date: Date) => new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();

/** Whole days between the local midnights of the two times (rounded: a day may have 23 or 25 hours). */
export function dayDifference(time: Date, now: Date): number {
  return Math.round((midnight(now) - midnight(time)) / DAY_MS);
}

export function ageGroup(updatedAt: string, now: Date): AgeGroup {
  const days = dayDifference(new Date(updatedAt), now);
  if (days <= 0) return 'today';
  if (days === 1) return 'yesterday';
  if (days <= 7) return 'week';
  if (days <= 30) return 'month';
  // Also an unreadable time: it compares with nothing.
  return 'older';
}

/**
 * The rows of the list: without a query the entries newest first under their age groups (empty
 * groups left out); with a query the entries flat in the order the search ranked them.
 */
export function historyRows(entries: readonly HistoryEntry[], query: string, now: Date): HistoryRow[] {
  if (query) return entries.map((entry) => ({ kind: 'entry', entry }));
  const sorted = [...entries].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  const groups = new Map<AgeGroup, HistoryEntry[]>(AGE_GROUPS.map((g) => [g, []]));
  for (const entry of sorted) groups.get(ageGroup(entry.updatedAt, now))!.push(entry);
  const rows: HistoryRow[] = [];
  for (const [group, members] of groups) {
    if (members.length === 0) continue;
    rows.push({ kind: 'group', group });
    for (const entry of members) rows.push({ kind: 'entry', entry });
  }
  return rows;
}

const dateFormats = new Map<Language, Intl.DateTimeFormat>();
function shortDate(language: Language): Intl.DateTimeFormat {
  let format = dateFormats.get(language);
  if (!format) {
    format =
      language === 'de'
        ? new Intl.DateTimeFormat('de-DE', { day: '2-digit', month: '2-digit', year: '2-digit' })
        : new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', year: '2-digit' });
    dateFormats.set(language, format);
  }
  return format;
}

/** "just now", "5m ago", "3h ago", "2d ago", then the date; German alike. */
export function relativeTime(updatedAt: string, now: Date, language: Language): string {
  const time = new Date(updatedAt);
  if (Number.isNaN(time.getTime())) return '';
  const n = Math.round((now.getTime() - time.getTime()) / 60_000);
  const h = Math.round(n / 60);
  const d = Math.round(h / 24);
  const de = language === 'de';
  if (n < 1) return de ? 'gerade eben' : 'just now';
  if (n < 60) return de ? `vor ${n} Min.` : `${n}m ago`;
  if (h < 24) return de ? `vor ${h} Std.` : `${h}h ago`;
  if (d < 7) return de ? `vor ${d} T.` : `${d}d ago`;
  return shortDate(language).format(time);
}

// Whether a locale writes times on a 12-hour clock, asked once per locale.
const twelveHour = new Map<string, boolean>();
const dateTimeFormats = new Map<string, Intl.DateTimeFormat>();

/**
 * The locale as Intl takes it. The browser's language can be no language tag at all (WebKitGTK
 * reports a POSIX "C" locale as "C"), and Intl throws on one: the engine's default stands in.
 */
function intlLocale(locale: string): string | undefined {
  try {
    return Intl.getCanonicalLocales(locale)[0];
  } catch {
    return undefined;
  }
}

function usesTwelveHours(locale: string): boolean {
  let twelve = twelveHour.get(locale);
  if (twelve === undefined) {
    const cycle = new Intl.DateTimeFormat(intlLocale(locale), { hour: 'numeric' }).resolvedOptions().hourCycle;
    twelve = cycle === 'h11' || cycle === 'h12';
    twelveHour.set(locale, twelve);
  }
  return twelve;
}

export function localDateTime(time: Date, locale: string): string {
  let format = dateTimeFormats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(intlLocale(locale), {
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      hour12: usesTwelveHours(locale),
    });
    dateTimeFormats.set(locale, format);
  }
  return format.format(time);
}

/** The row's tooltip: the title and the local update time. */
export function rowTooltip(entry: HistoryEntry, locale: string): string {
  const time = new Date(entry.updatedAt);
  return Number.isNaN(time.getTime()) ? entry.title : `${entry.title}, ${localDateTime(time, locale)}`;
}

export const MENU_WIDTH = 200;
export const MENU_HEIGHT = 128;

/** The context menu's corner: at the pointer, kept 8 px inside a window of this size. */
export function menuPosition(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return { left: Math.max(8, Math.min(x, width - MENU_WIDTH)), top: Math.max(8, Math.min(y, height - MENU_HEIGHT)) };
}
