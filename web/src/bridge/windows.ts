// Windows and the application: showing, hiding and placing the calling window, opening
// the other windows, and the pending work the back-end hands a page at start.
import { centredOn, geometryIsVisibleOn } from '../shell/placement';
import { mark, measure } from '../shell/perf';
import type { Host, Monitor } from './host';
import { call, getHost, isInApplication } from './hostHolder';

export const hideWindow = () => call<null>('hide_chat_window');
export const minimizeWindow = () => call<null>('minimize_chat_window');
export const isControllerWindow = (): boolean => isInApplication() && getHost().label === 'main';
export const preservesChatOnHide = (): boolean => isInApplication();

/** The controller window is hidden, never destroyed; a chat window is discarded. */
export function discardWindow(): Promise<null> {
  return call<null>(getHost().label === 'main' ? 'hide_chat_window' : 'discard_chat_window');
}

export const closeOtherChatWindows = () => call<null>('close_other_chat_windows');
export const setAlwaysOnTop = (value: boolean) => call<null>('set_always_on_top', { value });

export async function applyChatWindowSettings(settings: Record<string, unknown>): Promise<void> {
  await call('apply_chat_window_settings', { settings });
}

export const openSettingsWindow = () => call<null>('open_settings_window');
export const openOnboardingWindow = () => call<null>('open_onboarding_window');
export const openExternalUrl = (url: string) => call<null>('open_external_url', { url });

export type HeadlessFeedback = 'started' | 'inserted' | 'failed' | 'cancelled' | 'hide';

export function headlessFeedback(feedback: HeadlessFeedback, signals?: Record<string, unknown>): Promise<null> {
  return call('headless_feedback', signals === undefined ? { feedback } : { feedback, signals });
}

export function headlessComplete(notification?: { title?: string; text?: string }): Promise<null> {
  const args: Record<string, unknown> = {};
  if (notification?.title !== undefined) args.notificationTitle = notification.title;
  if (notification?.text !== undefined) args.notificationText = notification.text;
  return call('headless_complete', args);
}

export const headlessPillFit = (width: number) => call<null>('headless_pill_fit', { width });

/** Why the page starts: a capture, a reminder text, or the stored chat this window showed before
 *  its page was loaded again ("restore"). */
export type PendingStartup =
  | { kind: 'capture'; sequence: number }
  | { kind: 'retention'; text: string }
  | { kind: 'restore'; sessionId: string }
  | null;
export const takePendingStartup = () => call<PendingStartup>('take_pending_startup');
export const takePendingDeepLinks = () => call<string[]>('take_pending_deep_links');
export const discardPendingDeepLinks = (urls: string[]) => call<null>('discard_pending_deep_links', { urls });
export const emitSettingsChanged = (payload: unknown) => call<null>('emit_settings_changed', { payload });
export const takeStoreMigrationNotice = () => call<boolean>('take_store_migration_notice');

export const startWindowDrag = () => getHost().window.startDragging();
export const startWindowResize = (direction: string) => getHost().window.startResizeDragging(direction);

async function centreOnCursorMonitor(h: Host, monitor?: Monitor | null): Promise<void> {
  const target = monitor === undefined ? await h.monitors.fromPoint(await h.monitors.cursorPosition()) : monitor;
  if (!target) return;
  const size = await h.window.outerSize();
  await h.window.setPosition(centredOn(target, size));
}

/** Moves a chat window that lies off every monitor onto the monitor under the cursor. */
export async function ensureWindowOnScreen(): Promise<void> {
  try {
    const h = getHost();
    if (!h.label.startsWith('chat-')) return;
    const [position, size, monitors] = await Promise.all([
      h.window.outerPosition(),
      h.window.outerSize(),
      h.monitors.available(),
    ]);
    if (geometryIsVisibleOn({ ...position, ...size }, monitors)) return;
    await centreOnCursorMonitor(h);
  } catch {
    // placement never fails the caller; the window stays where it is
  }
}

// A hidden page renders no frame until its window is shown (a hidden WebKitGTK window runs no
// animation frame and no rendering update at all), so there waiting would only wait out the
// 120 ms and show the same page later.
function twoFramesOr120ms(): Promise<void> {
  if (document.visibilityState === 'hidden') return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 120);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    if (typeof requestAnimationFrame === 'function') {
      requestAnimationFrame(() => requestAnimationFrame(done));
    }
  });
}

/** Centres the window on the monitor under the cursor, keeps it reachable and shows it. */
export async function revealWindow(): Promise<void> {
  mark('reveal-window');
  const h = getHost();
  const monitorLookup = (async () => h.monitors.fromPoint(await h.monitors.cursorPosition()))().catch(() => null);
  const [monitor] = await Promise.all([monitorLookup, twoFramesOr120ms()]);
  try {
    if (monitor) await centreOnCursorMonitor(h, monitor);
  } catch {
    // a failed placement shows the window where it is
  }
  await ensureWindowOnScreen();
  await call('show_chat_window');
  mark('window-visible');
  measure('startup:frontend-to-visible', 'bundle-eval', 'window-visible');
  measure('startup:reveal', 'reveal-window', 'window-visible');
}
