// The bridge: the only page code that talks to the native side. Each function fixes a
// command name, shapes its arguments and, where needed, post-processes the answer.
import { mark, measure } from '../shell/perf';
import type { Host, HostStore, HostUpdate, Monitor, Point, Rect, StoreOptions, Unsubscribe } from './host';

export type { Host, HostStore, Monitor, Rect, Unsubscribe } from './host';

let host: Host | null = null;

export function setHost(next: Host | null): void {
  host = next;
  clipboardRoute = null;
}

export function getHost(): Host {
  if (!host) throw new Error('The application host is not available.');
  return host;
}

/** True inside an application window, where a host was found at start. */
export function isInApplication(): boolean {
  return host !== null;
}

/** One id per page load: load time and a random fraction, both in base 36. */
export const PAGE_LOAD_ID = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;

export interface ClaimOrder {
  page: string;
  seq: number;
}

function claimOrder(seq: number): ClaimOrder {
  return { page: PAGE_LOAD_ID, seq };
}

function call<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return getHost().invoke(command, args) as Promise<T>;
}

async function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  return getHost().listen(event, (payload) => handler(payload as T));
}

// ---------------------------------------------------------------- windows and application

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

export type PendingStartup = { kind: 'capture'; sequence: number } | { kind: 'retention'; text: string } | null;
export const takePendingStartup = () => call<PendingStartup>('take_pending_startup');
export const takePendingDeepLinks = () => call<string[]>('take_pending_deep_links');
export const discardPendingDeepLinks = (urls: string[]) => call<null>('discard_pending_deep_links', { urls });
export const emitSettingsChanged = (payload: unknown) => call<null>('emit_settings_changed', { payload });
export const takeStoreMigrationNotice = () => call<boolean>('take_store_migration_notice');

export const startWindowDrag = () => getHost().window.startDragging();
export const startWindowResize = (direction: string) => getHost().window.startResizeDragging(direction);

/** Visible when some monitor holds the window's top-left corner, allowing 80 px to the left and 40 px above. */
export function geometryIsVisibleOn(window: Rect | (Point & Partial<Rect>), monitors: Rect[]): boolean {
  return monitors.some(
    (m) =>
      window.x + 80 >= m.x &&
      window.y + 40 >= m.y &&
      window.x < m.x + m.width &&
      window.y < m.y + m.height,
  );
}

/** The window's top-left corner that centres it on the monitor, kept inside the monitor. */
export function centredOn(monitor: Rect, size: { width: number; height: number }): Point {
  const place = (origin: number, extent: number, own: number) =>
    Math.min(Math.max(origin + Math.round((extent - own) / 2), origin), origin + Math.max(0, extent - own));
  return {
    x: place(monitor.x, monitor.width, size.width),
    y: place(monitor.y, monitor.height, size.height),
  };
}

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

function twoFramesOr120ms(): Promise<void> {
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

// ---------------------------------------------------------------- system, settings support, diagnostics

export interface PlatformCapabilities {
  clipboardWriteOwner?: string;
  [key: string]: unknown;
}

export const getPlatformCapabilities = () => call<PlatformCapabilities>('platform_capabilities');
export const getPlatformPermissionStatuses = () => call<unknown[]>('permission_statuses');
export const openPermissionSettings = (kind: 'accessibility' | 'screenRecording' | 'automation') =>
  call<null>('open_permission_settings', { kind });
export interface SystemColors {
  accent: string;
  colorPrevalence: boolean;
  appsUseLightTheme: boolean;
  highContrast: boolean;
}
export const getSystemColors = () => call<SystemColors>('get_system_colors');
export const refreshSystemColorsCache = () => call<null>('refresh_system_colors_cache');
export const getTaskbarPinStatus = () =>
  call<{ supported: boolean; pinned: boolean; reason: string | null }>('taskbar_pin_status');
export const requestTaskbarPin = () => call<boolean>('request_taskbar_pin');
export const getStartupWithWindows = () => call<boolean>('startup_enabled');
export const setStartupWithWindows = (enabled: boolean) => call<null>('set_startup_enabled', { enabled });
export const legacyAppInstalled = () => call<boolean>('legacy_app_installed');
export const pickFolder = () => call<string | null>('pick_folder');
export const openFolder = (path: string) => call<null>('open_folder', { path });
export const openConfigFolder = () => call<null>('open_config_folder');
export const getAppDataPath = () => call<string>('get_app_data_path');
export const openAppDataFolder = () => call<null>('open_app_data_folder');
export const getAppMetadata = () => call<Record<string, unknown>>('app_metadata');
export const showRetentionNudge = (language: string, text: string) =>
  call<null>('show_retention_nudge', { language, text });
export const getDiagnosticsBuffer = () => call<string>('diagnostics_get_buffer');
export const exportDiagnostics = () => call<string>('diagnostics_export');
export const setDiagnosticsEnabled = (enabled: boolean) => call<null>('diagnostics_set_enabled', { enabled });
export const setDiagnosticsTrace = (trace: boolean) => call<null>('diagnostics_set_trace', { trace });
export const setDiagnosticsLogLevel = (level: 'error' | 'warn' | 'info' | 'debug' | 'trace') =>
  call<null>('diagnostics_set_log_level', { level });
export const setDiagnosticsEndpoint = (endpoint: string) => call<null>('diagnostics_set_endpoint', { endpoint });
export const logFrontendDiagnostics = (source: string, message: string) =>
  call<null>('diagnostics_log_frontend', { source, message });

// ---------------------------------------------------------------- shortcuts, clipboard, insertion

export type ShortcutWarnings = Partial<Record<'context' | 'blank' | 'focusLast' | ChipId, string | null>>;
export type ChipId = 'improve' | 'fix' | 'explain' | 'summarize';
export const CHIP_ORDER: readonly ChipId[] = ['improve', 'fix', 'explain', 'summarize'];

interface ShortcutEntry {
  accelerator: string;
  enabled: boolean;
  warning?: string;
}

/** The part of the settings that shortcut registration reads. */
export interface HotkeySettings {
  shortcuts: {
    context: ShortcutEntry;
    focusLast: ShortcutEntry;
    blank: ShortcutEntry;
    chips: Partial<Record<ChipId, ShortcutEntry>>;
    captureScreenshot: boolean;
    useSelectedText: boolean;
    useExplorerFiles: boolean;
  };
  advanced: { screenshotMethod: string; fileSelectionMethod: string; shortcutMethod: string };
}

export function registerHotkeysArgs(settings: HotkeySettings) {
  const { shortcuts, advanced } = settings;
  const main = (entry: ShortcutEntry) => (entry.enabled ? entry.accelerator : null);
  const chips = CHIP_ORDER.flatMap((id) => {
    const entry = shortcuts.chips[id];
    return entry && entry.enabled && entry.accelerator.trim() !== ''
      ? [{ id, accelerator: entry.accelerator }]
      : [];
  });
  return {
    captureAccelerator: main(shortcuts.context),
    resumeAccelerator: main(shortcuts.focusLast),
    blankAccelerator: main(shortcuts.blank),
    chips,
    captureScreenshot: shortcuts.captureScreenshot,
    screenshotMethod: advanced.screenshotMethod,
    fileSelectionMethod: advanced.fileSelectionMethod,
    shortcutMethod: advanced.shortcutMethod,
    useSelectedText: shortcuts.useSelectedText,
    useExplorerFiles: shortcuts.useExplorerFiles,
  };
}

export const registerHotkeys = (settings: HotkeySettings) =>
  call<ShortcutWarnings>('register_hotkeys', { args: registerHotkeysArgs(settings) });
export const setShortcutCapture = (active: boolean, sessionId: string) =>
  call<null>('set_shortcut_capture', { active, sessionId });
export const restoreFocus = () => call<null>('restore_focus');

export function applyText(text: string, html?: string | null, aiGenerated?: boolean) {
  const htmlValue = html ?? null;
  const args = htmlValue !== null && aiGenerated ? { text, html: htmlValue, aiGenerated: true } : { text, html: htmlValue };
  return call<'inserted' | 'copied' | 'targetBlocked'>('apply_text', args);
}

export const clipboardSequence = () => call<number>('clipboard_sequence');
export const readClipboardText = () => call<string | null>('read_clipboard_text');

type ClipboardRoute = 'native' | 'webview';
let clipboardRoute: Promise<ClipboardRoute> | null = null;

/** Looked up once per page; concurrent callers share the lookup and a failed one is forgotten. */
function getClipboardRoute(): Promise<ClipboardRoute> {
  clipboardRoute ??= getPlatformCapabilities().then((caps) => {
    const owner = caps?.clipboardWriteOwner;
    if (owner !== 'native' && owner !== 'webview') throw new Error('Clipboard routing is unavailable.');
    return owner;
  });
  const pending = clipboardRoute;
  pending.catch(() => {
    if (clipboardRoute === pending) clipboardRoute = null;
  });
  return pending;
}

async function writeWebviewClipboard(text: string): Promise<void> {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (!clipboard?.writeText) throw new Error('Clipboard access is unavailable.');
  await clipboard.writeText(text);
}

export async function writeClipboardText(text: string): Promise<void> {
  if ((await getClipboardRoute()) === 'native') {
    await call('copy_text_native', { text });
  } else {
    await writeWebviewClipboard(text);
  }
}

/** After a failed insertion: the native route already owned the clipboard, so it is not written twice. */
export async function copyAfterInsertFailure(text: string): Promise<void> {
  if ((await getClipboardRoute()) === 'native') {
    throw new Error('The native insertion failed; no second clipboard write was attempted.');
  }
  await writeWebviewClipboard(text);
}

// ---------------------------------------------------------------- capture, screenshots, files

export interface ScreenInfo {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
}

export const detectContext = (options?: { useSelectedText?: boolean; useExplorerFiles?: boolean }) =>
  call<Record<string, unknown>>('detect_context', { ...(options ?? {}) });
export const takeCaptureOutcome = (sequence: number) =>
  call<Record<string, unknown> | null>('take_capture_outcome', { sequence });
export const captureScreens = () => call<ScreenInfo[]>('capture_screens');
export const prepareOverlays = () => call<ScreenInfo[]>('prepare_overlays');
export const showPreparedOverlays = () => call<ScreenInfo[]>('show_prepared_overlays');
export const openOverlays = () => call<ScreenInfo[]>('open_overlays');
export const cancelPreparedOverlays = () => call<null>('cancel_prepared_overlays');
export const closeOverlays = () => call<null>('close_overlays');
export const reportRegion = (pngBase64: string | null) => call<null>('report_region', { pngBase64 });

function asBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error('Ungültige Dateiantwort.');
}

export const getOverlayImage = async (id: string) => asBytes(await call('get_overlay_image', { id }));

export function startSystemScreenshot(): Promise<null> {
  mark('screenshot-command-start');
  return call('start_system_screenshot');
}

export const peekSystemScreenshot = () => call<number | null>('peek_system_screenshot');
export const takeSystemScreenshot = async (requestId: number) =>
  asBytes(await call('take_system_screenshot', { requestId }));
export const pickFiles = () => call<{ paths: string[]; ticket: string } | null>('pick_files');

export interface FileAnswer {
  mime: string;
  size: number;
  name: string;
  bytes: Uint8Array;
  [key: string]: unknown;
}

/** Splits a file answer: a 32-bit little-endian header length, a JSON header, then the file's bytes. */
export function parseFileBytes(answer: Uint8Array | ArrayBuffer | number[]): FileAnswer {
  const bytes = asBytes(answer);
  if (bytes.length < 4) throw new Error('Ungültige Dateiantwort.');
  const headerLength = new DataView(bytes.buffer, bytes.byteOffset, 4).getUint32(0, true);
  if (headerLength < 2 || 4 + headerLength > bytes.length) throw new Error('Ungültiger Dateiheader.');
  const header = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + headerLength))) as FileAnswer;
  header.bytes = bytes.subarray(4 + headerLength);
  return header;
}

export const readTicketed = async (ticket: string, path: string) =>
  parseFileBytes(asBytes(await call('read_ticketed', { ticket, path })));

export type DecodedImage =
  | { status: 'ok'; name: string; mime: string; base64: string; size: number; contentSha256: string }
  | { status: 'too_large'; name: string; size: number }
  | { status: 'unreadable'; name: string };

export const decodeImageTicketed = (ticket: string, path: string, maxEdge: number, maxBytes: number) =>
  call<DecodedImage>('decode_image_ticketed', { ticket, path, maxEdge, maxBytes });

export interface NormalizedImage {
  name: string;
  mime: 'image/png' | 'image/jpeg';
  base64: string;
  size: number;
}

export function decodeImageBytes(bytes: Uint8Array, maxEdge: number): Promise<NormalizedImage> {
  const edge = Math.max(256, Math.trunc(maxEdge));
  return getHost().invokeRaw('decode_image_bytes', bytes.slice(), {
    'x-max-edge': String(edge),
  }) as Promise<NormalizedImage>;
}

export const readClipboardImage = () => call<{ mime: string; base64: string } | null>('read_clipboard_image');

// ---------------------------------------------------------------- sessions

export type ClaimStatus = { status: 'claimed' | 'foreign' | 'missing' | 'stale'; owner: string | null };

export const claimSession = (sessionId: string, seq: number) =>
  call<ClaimStatus>('claim_session', { sessionId, order: claimOrder(seq) });
export const releaseWindowSession = (seq: number) =>
  call<null>('release_window_session', { order: claimOrder(seq) });

export function listSessions(options: { query?: string | null; limit?: number; offset?: number } = {}) {
  return call<{ sessions: unknown[]; nextOffset: number | null }>('list_sessions', {
    query: options.query ? options.query : null,
    limit: options.limit ?? 50,
    offset: options.offset ?? 0,
  });
}

export const loadSession = (id: string) => call<unknown | null>('load_session', { id });
export const readAttachment = (sha256: string) =>
  call<{ sha256: string; mime: string; base64: string } | null>('read_attachment', { sha256 });
export const persistSessionTurn = (request: unknown, seq?: number | null) =>
  call<null>('persist_session_turn', { request, order: seq === undefined || seq === null ? null : claimOrder(seq) });
export const persistSessionView = (request: unknown) => call<boolean>('persist_session_view', { request });
export const renameSession = (id: string, title: string) => call<boolean>('rename_session', { id, title });
export const setGeneratedTitle = (id: string, title: string) =>
  call<boolean>('set_session_model_title', { id, title });
export const deleteSession = (id: string) => call<boolean>('delete_session', { id });
export const storeAttachment = (request: { name: string; mime: string; base64: string }) =>
  call<{ sha256: string; name: string; mime: string; size: number }>('store_attachment', { request });
export const startBackgroundMaintenance = (retentionDays: number | null, openSessionIds: string[]) =>
  call<null>('start_background_maintenance', { retentionDays, openSessionIds });

// ---------------------------------------------------------------- credentials and sign-in

export const getApiKey = () => call<string | null>('get_api_key');
export const setApiKey = (value: string) => call<null>('set_api_key', { value });
export const getProviderApiKey = (providerId: string) => call<string | null>('get_provider_api_key', { providerId });
export const setProviderApiKey = (providerId: string, value: string) =>
  call<null>('set_provider_api_key', { providerId, value });
export const deleteProviderApiKey = (providerId: string) => call<null>('delete_provider_api_key', { providerId });
export const getSearchApiKey = (sourceId: string) => call<string | null>('get_search_api_key', { sourceId });
export const setSearchApiKey = (sourceId: string, value: string) =>
  call<null>('set_search_api_key', { sourceId, value });
export const deleteSearchApiKey = (sourceId: string) => call<null>('delete_search_api_key', { sourceId });
export const getDeviceId = () => call<string>('get_device_id');
export const getAuthSession = () => call<{ email: string; sub: string } | null>('get_auth_session');
export const setAuthSession = (session: unknown) =>
  call<null>('set_auth_session', { value: session === undefined || session === null ? '' : JSON.stringify(session) });
export const deleteAuthSession = () => call<null>('delete_auth_session');
export const authLoginChallenge = () => call<{ challenge: string; state: string }>('auth_login_challenge');
export const authExchange = (code: string, state: string) =>
  call<Record<string, unknown>>('auth_exchange', { code, state });
export const authConfirmAccountSwitch = () => call<Record<string, unknown>>('auth_confirm_account_switch');
export const authRejectAccountSwitch = () => call<null>('auth_reject_account_switch');
export const authRefresh = (force = false) => call<Record<string, unknown>>('auth_refresh', { force });

// ---------------------------------------------------------------- events

export const FACTORY_RESET_EVENT = 'factory-reset';

export const onSettingsChanged = (handler: (settings: unknown) => void) => subscribe('settings-changed', handler);
export const onSessionsChanged = (handler: () => void) => subscribe('sessions-changed', () => handler());
export const onAuthSessionChanged = (handler: (present: boolean) => void) =>
  subscribe<boolean>('auth-session-changed', handler);
export const onDeepLinkOpened = (handler: (links: string[]) => void) =>
  subscribe<string[]>('deep-link-opened', handler);

export interface NativeDrop {
  type: 'enter' | 'drop' | 'leave';
  paths?: string[];
  ticket?: string | null;
}

export function onNativeDragDrop(handler: (drop: NativeDrop) => void): Promise<Unsubscribe> {
  return subscribe<NativeDrop | null>('native-drop', (payload) => {
    const type = payload?.type;
    if (type === 'enter' || type === 'drop' || type === 'leave') handler(payload!);
  });
}

export const onPlatformCapabilitiesChanged = (handler: (caps: PlatformCapabilities) => void) =>
  subscribe('platform-capabilities-changed', handler);
export const onSystemColorsChanged = (handler: (colors: SystemColors) => void) =>
  subscribe('system-colors-changed', handler);
export const onShortcutCaptured = (handler: (captured: { sessionId: string; accelerator: string }) => void) =>
  subscribe('shortcut-captured', handler);
export const onHeadlessEscape = (handler: () => void) => subscribe('headless-escape', () => handler());
export const onRegionSelected = (handler: (region: { requestId: number } | string | null) => void) =>
  subscribe('screenshot-region-selected', handler);
export const onCaptureOutcomeReady = (handler: (sequence: number) => void) =>
  subscribe('capture-outcome-ready', handler);
export const onRetentionNudgeOpened = (handler: (event: unknown) => void) =>
  subscribe('retention-nudge-opened', handler);
export const onFactoryReset = (handler: () => void) => subscribe(FACTORY_RESET_EVENT, () => handler());
export const onWindowFocusChanged = (handler: (focused: boolean) => void) =>
  getHost().window.onFocusChanged(handler);

export const broadcastFactoryReset = () => getHost().emit(FACTORY_RESET_EVENT);

// ---------------------------------------------------------------- stores, HTTP, updates

export const openStore = (path: string, options: StoreOptions): Promise<HostStore> =>
  getHost().store.load(path, options);

export { appFetch } from './appFetch';

type AccessTokenSource = (signal: AbortSignal) => Promise<string | null>;
let accessTokenSource: AccessTokenSource | null = null;

/** The account module registers how the update check gets a service access token. */
export function setAccessTokenSource(source: AccessTokenSource | null): void {
  accessTokenSource = source;
}

async function tokenWithin(ms: number): Promise<string | null> {
  if (!accessTokenSource) return null;
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((resolve) => {
    timer = setTimeout(() => {
      controller.abort();
      resolve(null);
    }, ms);
  });
  try {
    return await Promise.race([accessTokenSource(controller.signal).catch(() => null), timeout]);
  } finally {
    clearTimeout(timer);
  }
}

export type UpdateEvent =
  | { kind: 'started'; total: number | null }
  | { kind: 'progress'; downloaded: number; total: number | null }
  | { kind: 'finished' };

export interface AppUpdate {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  downloadAndInstall(onProgress?: (event: UpdateEvent) => void): Promise<void>;
  close(): Promise<void>;
}

function wrapUpdate(h: Host, update: HostUpdate): AppUpdate {
  return {
    version: update.version,
    currentVersion: update.currentVersion,
    date: update.date,
    body: update.body,
    async downloadAndInstall(onProgress) {
      let downloaded = 0;
      let total: number | null = null;
      await update.downloadAndInstall((event) => {
        if (event.kind === 'started') {
          total = event.total;
          onProgress?.({ kind: 'started', total });
        } else if (event.kind === 'progress') {
          downloaded += event.chunkLength;
          onProgress?.({ kind: 'progress', downloaded, total });
        } else {
          onProgress?.({ kind: 'finished' });
        }
      });
      await h.process.restart();
    },
    close: () => update.close(),
  };
}

export async function checkForAppUpdate(): Promise<AppUpdate | null> {
  const h = getHost();
  const token = await tokenWithin(5000);
  const headers: Record<string, string> = token ? { Authorization: `Bearer ${token}` } : {};
  const update = await h.updater.check({ timeout: 5000, headers });
  return update ? wrapUpdate(h, update) : null;
}
