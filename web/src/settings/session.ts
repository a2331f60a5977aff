// The window's own copy of the settings: taken from the start-up load, changed by updates that
// are saved 180 ms after the last one and broadcast to the other windows, and replaced by the
// broadcasts of other windows unless they are older. One per page.
import {
  REFUSAL_RETRY_LATER,
  refusalCode,
  emitSettingsChanged,
  onSettingsChanged,
  onSystemColorsChanged,
  refreshSystemColorsCache,
  type SystemColors,
} from '../bridge';
import { nextRetryDelay, RETRY_FIRST_MS } from '../bridge/laterWrites';
import { currentLanguage, setLanguage } from '../i18n/language';
import { translate } from '../i18n/translate';
import { dismiss, notify, notifyIf, type Notice } from '../notices/store';
import { whenIdle } from '../shell/scheduleDaily';
import { getStartupData } from '../shell/startupData';
import { defaultSettings, platformDefaults, type AppSettings, type PlatformDefaults } from './defaults';
import { isObject, normalizeSettings } from './normalize';
import {
  errorMessage,
  loadSettings,
  restoreSettingsBackup,
  saveWithNextRevision,
  type LoadResult,
  type LoadStatus,
} from './settingsFile';

export const SAVE_DELAY_MS = 180;
const MIB = 1_048_576;

export interface SettingsState {
  settings: AppSettings;
  /** The load finished and the capability request settled. */
  ready: boolean;
  /** The system-colour request settled. */
  systemReady: boolean;
  /** null until the load finished. */
  loadStatus: LoadStatus | null;
  loadError: string | null;
  rawBackupAvailable: boolean;
  /** null until the back-end reported them. */
  systemColors: SystemColors | null;
  /** Set from this window's broadcast until its echo arrives, which is then ignored. */
  skipOwnEcho: boolean;
}

const initialState = (): SettingsState => ({
  settings: defaultSettings(),
  ready: false,
  systemReady: false,
  loadStatus: null,
  loadError: null,
  rawBackupAvailable: false,
  systemColors: null,
  skipOwnEcho: false,
});

let state = initialState();
let platform: PlatformDefaults | undefined;
let started = false;
let generation = 0;
const listeners = new Set<() => void>();
const subscriptions: (() => void)[] = [];
let pending: AppSettings | null = null;
let saveTimer: ReturnType<typeof setTimeout> | null = null;
let retryDelay = RETRY_FIRST_MS;
let saving: Promise<void> = Promise.resolve();
let colorsCacheAsked = false;
let serviceMaxFileBytes: () => number | null = () => null;

export function getSettingsState(): SettingsState {
  return state;
}

export function onSettingsStateChanged(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

function commit(patch: Partial<SettingsState>): void {
  state = { ...state, ...patch };
  // The page speaks the settings' language before it paints them.
  if (patch.settings) setLanguage(patch.settings.general.language === 'de' ? 'de' : 'en');
  keepSystemColors();
  for (const listener of [...listeners]) listener();
}

/** Once the settings loaded without error and the colours are known, the back-end keeps them for the next start. */
function keepSystemColors(): void {
  if (colorsCacheAsked || !state.ready || state.loadStatus === 'error' || state.systemColors === null) return;
  colorsCacheAsked = true;
  whenIdle(() => {
    refreshSystemColorsCache().catch(() =>
      notify({ key: 'system-colors-cache-failed', kind: 'error', text: translate('systemColorsSaveFailed') }),
    );
  });
}

const withPlatform = (settings: AppSettings) => (platform ? normalizeSettings(settings, platform) : settings);
const revisionOf = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

function adoptLoad(result: LoadResult, patch: Partial<SettingsState> = {}): void {
  commit({
    ...patch,
    settings: withPlatform(result.settings),
    loadStatus: result.status,
    loadError: result.error ?? null,
    rawBackupAvailable: result.rawBackupAvailable,
  });
}

function receiveBroadcast(payload: unknown): void {
  if (state.skipOwnEcho) {
    commit({ skipOwnEcho: false });
    return;
  }
  if (!isObject(payload)) return;
  if (revisionOf(payload.revision) < revisionOf(state.settings.revision)) return;
  commit({ settings: normalizeSettings(payload, platform) });
}

/** Starts the window's settings once per page: the start-up loads, the broadcasts and colour changes. */
export function startSettings(): void {
  if (started) return;
  started = true;
  const own = generation;
  const keep = (subscription: Promise<() => void>) =>
    subscription.then(
      (off) => (own === generation ? subscriptions.push(off) : off()),
      () => {},
    );
  void keep(onSettingsChanged(receiveBroadcast));
  void keep(onSystemColorsChanged((colors) => commit({ systemColors: colors })));

  const data = getStartupData();
  void Promise.all([data.settings, data.capabilities]).then(([result, caps]) => {
    if (own !== generation) return;
    platform = caps ? platformDefaults(caps) : undefined;
    adoptLoad(result, { ready: true });
  });
  void data.colors.then((colors) => {
    // A change event that came first is newer than the start-up answer.
    if (own === generation) commit({ systemReady: true, systemColors: state.systemColors ?? colors });
  });
}

/** Broadcasts the saved settings; the window skips its own echo, unless the back-end refused to send one. */
async function broadcast(settings: AppSettings): Promise<void> {
  commit({ skipOwnEcho: true });
  try {
    await emitSettingsChanged(settings);
  } catch {
    // No echo will come: a mark left standing would swallow the next window's broadcast.
    commit({ skipOwnEcho: false });
  }
}

const saveFailed = (text: 'settingsSavePaused' | 'settingsSaveFailed'): Notice => ({
  key: 'settings-save-failed',
  kind: 'error',
  text: translate(text),
});

async function flush(): Promise<void> {
  const next = pending;
  if (!next) return;
  if (state.loadStatus === 'error') {
    // Saving would overwrite the settings that failed to load.
    pending = null;
    notify(saveFailed('settingsSavePaused'));
    return;
  }
  let saved: AppSettings;
  try {
    saved = await saveWithNextRevision({ ...next, revision: state.settings.revision }, platform);
  } catch (error) {
    // A full or locked disk may take it later: with no further change to carry it, it goes again
    // by itself, told once.
    const forNow = refusalCode(error) === REFUSAL_RETRY_LATER;
    if (!forNow || retryDelay === RETRY_FIRST_MS) notify(saveFailed('settingsSaveFailed'));
    if (forNow) {
      saveAfter(retryDelay);
      retryDelay = nextRetryDelay(retryDelay);
    }
    return;
  }
  retryDelay = RETRY_FIRST_MS;
  if (pending === next) pending = null;
  commit({ settings: { ...state.settings, revision: saved.revision } });
  await broadcast(saved);
  dismiss('settings-save-failed');
}

/** Lowers the file size limit to what the service accepts, in whole MiB and at least 1. */
function withinServiceLimit(settings: AppSettings): AppSettings {
  const bytes = serviceMaxFileBytes();
  if (bytes === null || !Number.isFinite(bytes)) return settings;
  const limit = Math.max(1, Math.floor(bytes / MIB));
  if (settings.advanced.maxFileSizeMb <= limit) return settings;
  return { ...settings, advanced: { ...settings.advanced, maxFileSizeMb: limit } };
}

/** Changes the window's settings at once; they are saved 180 ms after the last change. */
export function updateSettings(change: AppSettings | ((current: AppSettings) => AppSettings)): void {
  const next = withinServiceLimit(typeof change === 'function' ? change(state.settings) : change);
  pending = next;
  commit({ settings: next });
  saveAfter(SAVE_DELAY_MS);
}

function saveAfter(delay: number): void {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    saving = saving.then(flush);
  }, delay);
}

/**
 * Saves a pending change now instead of after the delay (a closing panel's last edits), and tries
 * a change whose write failed once more: the failure notice promised to keep it for this.
 */
export function flushSettings(): Promise<void> {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
  if (pending === null) return saving;
  saving = saving.then(flush);
  return saving;
}

/** Saves the window's settings with the next revision without telling the other windows. */
export async function saveWithoutBroadcast(settings: AppSettings): Promise<void> {
  const saved = await saveWithNextRevision(settings, platform);
  if (saved.revision >= revisionOf(state.settings.revision)) commit({ settings: saved });
}

export async function retryLoad(): Promise<void> {
  let result: LoadResult;
  try {
    result = await loadSettings();
  } catch (error) {
    result = { settings: defaultSettings(), status: 'error', rawBackupAvailable: false, error: errorMessage(error) };
  }
  adoptLoad(result);
  if (result.status === 'error') {
    notify({ key: 'settings-load-retry-failed', kind: 'error', text: translate('settingsLoadRetryFailed') });
    return;
  }
  dismiss('settings-load-failed');
  notify({ key: 'settings-load-success', kind: 'success', text: translate('settingsLoaded') });
}

export async function restoreSettings(): Promise<void> {
  let restored: AppSettings;
  try {
    restored = await restoreSettingsBackup();
  } catch {
    notify({ key: 'settings-restore-failed', kind: 'error', text: translate('settingsRestoreFailed') });
    return;
  }
  commit({ settings: normalizeSettings(restored, platform), loadStatus: 'loaded', loadError: null, rawBackupAvailable: false });
  dismiss('settings-load-failed');
  await broadcast(restored);
  notify({ key: 'settings-restored', kind: 'info', text: translate('settingsRestored') });
}

/** The notice a chat window shows while its settings failed to load, with Retry and Restore. */
export function showLoadFailure(): void {
  const de = currentLanguage() === 'de';
  notifyIf(state.ready && state.loadStatus === 'error', {
    key: 'settings-load-failed',
    kind: 'error',
    text: translate('settingsLoadFailed'),
    dismissible: true,
    action: { label: de ? 'Wiederholen' : 'Retry', run: () => void retryLoad() },
    secondaryAction: { label: de ? 'Wiederherstellen' : 'Restore', run: () => void restoreSettings() },
  });
}

/** Where the service's maximum file size (bytes) is read from; the managed service client sets it. */
export function setServiceMaxFileBytes(source: () => number | null): void {
  serviceMaxFileBytes = source;
}

export function resetSettingsSessionForTests(): void {
  generation += 1;
  for (const off of subscriptions.splice(0)) off();
  if (saveTimer !== null) clearTimeout(saveTimer);
  state = initialState();
  platform = undefined;
  started = false;
  listeners.clear();
  pending = null;
  saveTimer = null;
  retryDelay = RETRY_FIRST_MS;
  saving = Promise.resolve();
  colorsCacheAsked = false;
  serviceMaxFileBytes = () => null;
}
