// The clipboard retention reminder of the controller window: when the user copies a longer
// text and leaves it on the clipboard for a while, a notification offers to use it in a chat,
// a few times for a new user and now and then for one who has been away.
import {
  clipboardSequence,
  isControllerWindow,
  listSessions,
  onRetentionNudgeOpened,
  readClipboardText,
  showRetentionNudge,
} from '../bridge';
import { storageGet, storageSet } from '../shell/storage';
import { sendProductEvent } from './productEvents';

export const RETENTION_STATE_KEY = 'ruva-di.retention-nudges.v1';

export const DAY_MS = 86_400_000;
export const POLL_MS = 2_000;
export const SETTLE_MS = 8_000;
const NEW_USER_DAYS = 14;
const NEW_USER_LIMIT = 4;
const REACTIVATION_AFTER_DAYS = 30;
const REACTIVATION_GAP_DAYS = 7;
const REACTIVATION_LIMIT = 3;
export const MIN_TEXT_CHARS = 250;
export const MAX_TEXT_CHARS = 20_000;
const MIN_WORDS = 25;

export interface RetentionState {
  firstObservedAt: number;
  newUserUntil: number;
  lastActivityAt: number;
  lastNudgeAt: number;
  newUserNudges: number;
  reactivationNudges: number;
}

export type NudgeKind = 'new_user' | 'reactivation';

const FIELDS: (keyof RetentionState)[] = ['firstObservedAt', 'newUserUntil', 'lastActivityAt', 'lastNudgeAt', 'newUserNudges', 'reactivationNudges'];

export function readRetentionState(): RetentionState | null {
  const text = storageGet(RETENTION_STATE_KEY);
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as Record<string, unknown>;
    if (typeof value !== 'object' || value === null) return null;
    if (!FIELDS.every((f) => typeof value[f] === 'number' && Number.isFinite(value[f]))) return null;
    return Object.fromEntries(FIELDS.map((f) => [f, value[f]])) as unknown as RetentionState;
  } catch {
    return null;
  }
}

const storeState = (state: RetentionState) => storageSet(RETENTION_STATE_KEY, JSON.stringify(state));

const WORD = /[\p{L}\p{N}][\p{L}\p{N}'-]*/gu;
const WEB_ADDRESS = /^(?:[a-z][a-z\d+.-]*:\/\/|www\.)\S+$/i;
const NUMBERS_ONLY = /^[\d\s()+./-]+$/;
const SENTENCE_END = /[.!?](?:\s|$)/;

/** A text worth a reminder: prose of some length, not an address or a number. */
export function qualifiesForNudge(text: string): boolean {
  const trimmed = text.trim();
  const length = [...trimmed].length;
  if (length < MIN_TEXT_CHARS || length > MAX_TEXT_CHARS) return false;
  if ((trimmed.match(WORD) ?? []).length < MIN_WORDS) return false;
  if (WEB_ADDRESS.test(trimmed) || NUMBERS_ONLY.test(trimmed)) return false;
  return SENTENCE_END.test(trimmed) || /[\r\n]/.test(trimmed);
}

/** Which reminder may be shown now, if any. */
export function nudgeKind(state: RetentionState, now: number): NudgeKind | null {
  const base = state.lastActivityAt || state.firstObservedAt;
  if (now <= state.newUserUntil) {
    if (state.newUserNudges >= NEW_USER_LIMIT || now - state.lastNudgeAt < DAY_MS || now - base < DAY_MS) return null;
    return 'new_user';
  }
  if (now - base < REACTIVATION_AFTER_DAYS * DAY_MS) return null;
  if (state.reactivationNudges >= REACTIVATION_LIMIT || now - state.lastNudgeAt < REACTIVATION_GAP_DAYS * DAY_MS) return null;
  return 'reactivation';
}

/** The user did something: a reactivation starts counting anew. */
export function recordRetentionActivity(): void {
  const state = readRetentionState();
  if (!state) return;
  storeState({ ...state, lastActivityAt: Date.now(), reactivationNudges: 0 });
}

async function initialState(): Promise<RetentionState> {
  const stored = readRetentionState();
  if (stored) return stored;
  let newest: number | null = null;
  try {
    const page = await listSessions({ limit: 1 });
    const updatedAt = (page.sessions[0] as { updatedAt?: unknown } | undefined)?.updatedAt;
    if (page.sessions.length > 0) {
      const time = typeof updatedAt === 'string' ? Date.parse(updatedAt) : Number.NaN;
      newest = Number.isFinite(time) ? time : 0;
    }
  } catch {
    newest = null;
  }
  const now = Date.now();
  const state: RetentionState = {
    firstObservedAt: now,
    newUserUntil: newest === null ? now + NEW_USER_DAYS * DAY_MS : 0,
    lastActivityAt: newest ?? 0,
    lastNudgeAt: 0,
    newUserNudges: 0,
    reactivationNudges: 0,
  };
  storeState(state);
  return state;
}

let appOpenedSent = false;

/** Starts the reminder in the controller window; gives the function that stops it. */
export function startRetentionReminder(language: string): () => void {
  if (!isControllerWindow()) return () => {};
  let live = true;
  let interval: ReturnType<typeof setInterval> | undefined;
  let settle: ReturnType<typeof setTimeout> | undefined;
  let unsubscribe: (() => void) | null = null;
  let sequence = 0;

  const remind = async (seen: number) => {
    if (!live || sequence !== seen) return;
    const text = await readClipboardText().catch(() => null);
    if (!live || text === null || !qualifiesForNudge(text)) return;
    const state = readRetentionState();
    const now = Date.now();
    const kind = state ? nudgeKind(state, now) : null;
    if (!state || !kind) return;
    try {
      await showRetentionNudge(language, text);
    } catch {
      return;
    }
    const latest = readRetentionState() ?? state;
    storeState({
      ...latest,
      lastNudgeAt: now,
      ...(kind === 'new_user' ? { newUserNudges: latest.newUserNudges + 1 } : { reactivationNudges: latest.reactivationNudges + 1 }),
    });
    sendProductEvent('clipboard_nudge_shown');
  };

  const poll = async () => {
    let next: number;
    try {
      next = await clipboardSequence();
    } catch {
      return;
    }
    if (!live || next === 0 || next === sequence) return;
    sequence = next;
    if (settle !== undefined) clearTimeout(settle);
    settle = setTimeout(() => void remind(next), SETTLE_MS);
  };

  void (async () => {
    await initialState();
    if (!live) return;
    if (!appOpenedSent) {
      appOpenedSent = true;
      sendProductEvent('app_opened');
    }
    sequence = await clipboardSequence().catch(() => 0);
    if (!live) return;
    const off = await onRetentionNudgeOpened(() => {
      recordRetentionActivity();
      sendProductEvent('clipboard_nudge_opened');
    }).catch(() => null);
    if (!live) {
      off?.();
      return;
    }
    unsubscribe = off;
    interval = setInterval(() => void poll(), POLL_MS);
  })();

  return () => {
    live = false;
    if (interval !== undefined) clearInterval(interval);
    if (settle !== undefined) clearTimeout(settle);
    unsubscribe?.();
  };
}

export function resetRetentionForTests(): void {
  appOpenedSent = false;
}
