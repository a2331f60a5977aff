// The page's notices: one per key, transient ones removed after 10 s and at most three of them
// at a time; persistent ones stay until dismissed. A notice about the conversation stays with it:
// while a panel is in front it is not shown, and its time does not run.
import { onLanguageChange } from '../i18n/language';

export type NoticeKind = 'info' | 'success' | 'warn' | 'error';

/** What the window shows in front: the conversation, or a panel over it. */
export type NoticeView = 'chat' | 'panel';

export interface NoticeAction {
  label: string;
  run: () => void;
  /** Shows the button busy and disabled. */
  loading?: boolean;
}

export interface Notice {
  key: string;
  kind: NoticeKind;
  text: string;
  /** Stays until dismissed; shown in the inline host. */
  persistent?: boolean;
  /** false disables the close button. */
  dismissible?: boolean;
  action?: NoticeAction;
  secondaryAction?: Omit<NoticeAction, 'loading'>;
  /** 0..1, drawn as a bar by the inline host. */
  progress?: number;
  onClose?: () => void;
  /** "chat": it speaks of the conversation and is shown only with it; without, it goes wherever the user is. */
  place?: 'chat';
}

export const TRANSIENT_NOTICE_MS = 10_000;
const MAX_TRANSIENT = 3;

/** A notice whose texts are read again whenever the page's language changes. */
export type LocalizedNotice = () => Notice;

interface Entry {
  notice: Notice;
  /** Builds the notice again in the page's new language. */
  localized: LocalizedNotice | null;
  timer: ReturnType<typeof setTimeout> | null;
  dismissAt: number | null;
  /** The time a held transient notice has left (its timer runs again once it is shown). */
  remaining: number | null;
  /** When it was stored, as a count: a re-post that keeps its timer keeps its age too. */
  storedAt: number;
}

const entries = new Map<string, Entry>();
let stores = 0;
const listeners = new Set<(notices: readonly Notice[]) => void>();
let snapshot: readonly Notice[] = [];
let view: NoticeView = 'chat';

/** Whether a notice belongs to a view that is not in front. */
const held = (notice: Notice) => notice.place !== undefined && notice.place !== view;

/** Whether the host of `hostView` shows this notice (while that view is in front). */
export function shownIn(hostView: NoticeView, notice: Notice): boolean {
  return hostView === view && (notice.place === undefined || notice.place === hostView);
}

function startTimer(entry: Entry, lifetime: number): void {
  entry.remaining = null;
  entry.dismissAt = Date.now() + lifetime;
  entry.timer = setTimeout(() => {
    if (entries.get(entry.notice.key) === entry) dismiss(entry.notice.key);
  }, lifetime);
}

function holdTimer(entry: Entry): void {
  if (entry.timer === null || entry.dismissAt === null) return;
  clearTimeout(entry.timer);
  entry.remaining = Math.max(0, entry.dismissAt - Date.now());
  entry.timer = null;
  entry.dismissAt = null;
}

export function autoDismissMs(notice: Notice): number | null {
  return notice.persistent ? null : TRANSIENT_NOTICE_MS;
}

function announce(): void {
  snapshot = [...entries.values()].map((entry) => entry.notice);
  for (const listener of [...listeners]) listener(snapshot);
}

function remove(key: string): boolean {
  const entry = entries.get(key);
  if (!entry) return false;
  if (entry.timer !== null) clearTimeout(entry.timer);
  entries.delete(key);
  return true;
}

const sameShown = (a: Notice, b: Notice) =>
  a.kind === b.kind && a.text === b.text && Boolean(a.persistent) === Boolean(b.persistent);

/** Stores a notice; one given as a function follows the page's language while it is shown. */
export function notify(given: Notice | LocalizedNotice): void {
  const localized = typeof given === 'function' ? given : null;
  const notice = localized ? localized() : (given as Notice);
  const existing = entries.get(notice.key);
  if (existing && sameShown(existing.notice, notice)) {
    // The same message posted again keeps its place and its remaining time.
    existing.notice = notice;
    existing.localized = localized;
    if (held(notice)) holdTimer(existing);
    else if (existing.remaining !== null) startTimer(existing, existing.remaining);
    announce();
    return;
  }
  if (existing?.timer) clearTimeout(existing.timer);
  const entry: Entry = { notice, localized, timer: null, dismissAt: null, remaining: null, storedAt: (stores += 1) };
  const lifetime = autoDismissMs(notice);
  if (lifetime !== null) {
    if (held(notice)) entry.remaining = lifetime;
    else startTimer(entry, lifetime);
  }
  entries.set(notice.key, entry);

  const transient = [...entries.values()]
    .filter((e) => !e.notice.persistent && e !== entry)
    .sort((a, b) => a.storedAt - b.storedAt);
  for (let excess = transient.length + (notice.persistent ? 0 : 1) - MAX_TRANSIENT; excess > 0; excess -= 1) {
    remove(transient.shift()!.notice.key);
  }
  announce();
}

export function dismiss(key: string): void {
  if (remove(key)) announce();
}

export function notifyIf(condition: boolean, notice: Notice): void {
  if (condition) notify(notice);
  else dismiss(notice.key);
}

// A shown notice speaks the language the window speaks now, keeping its place and its time.
onLanguageChange(() => {
  let changed = false;
  for (const entry of entries.values()) {
    if (!entry.localized) continue;
    entry.notice = { ...entry.localized(), key: entry.notice.key };
    changed = true;
  }
  if (changed) announce();
});

/** The notices in store order; the same array until something changes. */
export function getNotices(): readonly Notice[] {
  return snapshot;
}

/**
 * The view now in front. Notices of a view that leaves the front keep the time they have left;
 * it runs on when their view is in front again.
 */
export function setNoticeView(next: NoticeView): void {
  if (next === view) return;
  view = next;
  for (const entry of entries.values()) {
    if (held(entry.notice)) holdTimer(entry);
    else if (entry.remaining !== null) startTimer(entry, entry.remaining);
  }
  announce();
}

export function getNoticeView(): NoticeView {
  return view;
}

export function getDismissAt(key: string): number | null {
  return entries.get(key)?.dismissAt ?? null;
}

export function onNoticesChanged(listener: (notices: readonly Notice[]) => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export function resetNoticesForTests(): void {
  for (const key of [...entries.keys()]) remove(key);
  snapshot = [];
  view = 'chat';
  listeners.clear();
}
