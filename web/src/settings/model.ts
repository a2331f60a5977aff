// The settings object as far as the shell needs it today. Normalisation and migration
// of older formats belong to the settings model and are not done here yet: a stored
// object is taken group by group over the defaults.
import { openStore, type HostStore } from '../bridge';
import { systemLanguage } from '../i18n/language';

const shortcut = (accelerator: string, enabled: boolean) => ({ accelerator, enabled }) as ShortcutEntry;

export interface ShortcutEntry {
  accelerator: string;
  enabled: boolean;
  warning?: string;
}

export const DEFAULT_SETTINGS = {
  version: 7,
  revision: 0,
  modelSource: 'ruvadi' as 'ruvadi' | 'byok',
  onboardingCompleted: false,
  readyNoticeShown: false,
  general: {
    soundEnabled: true,
    soundStyle: 'clean',
    soundVolume: 60,
    language: 'en' as 'en' | 'de',
    theme: 'system',
    accentSource: 'app',
    interfaceScale: 100,
    keepRunningInTray: true,
    alwaysOnTop: true,
    responseLength: 'minimal',
    escapeClosesChat: true,
    sendMode: 'enter',
    defaultWindowWidth: 420,
    defaultWindowHeight: 640,
    rememberWindowGeometry: true,
    windowPlacement: 'cursor-monitor-center',
  },
  shortcuts: {
    context: shortcut('Alt+1', true),
    blank: shortcut('Alt+2', true),
    focusLast: shortcut('Alt+Shift+1', true),
    toggleSlot: shortcut('CmdOrCtrl+M', false),
    chips: {
      improve: shortcut('Alt+3', true),
      summarize: shortcut('', false),
      explain: shortcut('', false),
      fix: shortcut('Alt+4', true),
    },
    captureScreenshot: true,
    useSelectedText: true,
    useExplorerFiles: true,
  },
  history: { saveSessions: true, retentionDays: 30 as 7 | 30 | 60 | 'forever' },
  advanced: {
    pasteThreshold: 2000,
    maxTextContextBytes: 161_000,
    maxFilesPerMessage: 10,
    maxFileSizeMb: 25,
    imageDownscaleLimit: 1568,
    screenshotMethod: 'auto',
    fileSelectionMethod: 'shell',
    shortcutMethod: 'auto',
    insertMethod: 'auto',
    previousTurns: 8,
    requestTimeoutSeconds: 120,
    logLevel: 'warn',
    generateTitles: true,
    adaptToContext: false,
    autoCheckUpdates: true,
  },
};

export type AppSettings = typeof DEFAULT_SETTINGS & Record<string, unknown>;

export function freshSettings(): AppSettings {
  const settings = structuredClone(DEFAULT_SETTINGS) as AppSettings;
  settings.general.language = systemLanguage();
  return settings;
}

export interface LoadResult {
  settings: AppSettings;
  status: 'first-run' | 'loaded' | 'error';
  rawBackupAvailable: boolean;
  error?: string;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function overDefaults(stored: Record<string, unknown>): AppSettings {
  const result = structuredClone(DEFAULT_SETTINGS) as AppSettings & Record<string, unknown>;
  for (const [key, value] of Object.entries(stored)) {
    const base = (result as Record<string, unknown>)[key];
    (result as Record<string, unknown>)[key] = isObject(base) && isObject(value) ? { ...base, ...value } : value;
  }
  if (isObject(stored.shortcuts) && isObject(stored.shortcuts.chips)) {
    result.shortcuts.chips = { ...DEFAULT_SETTINGS.shortcuts.chips, ...(stored.shortcuts.chips as object) };
  }
  return result;
}

let store: Promise<HostStore> | null = null;

function settingsStore(): Promise<HostStore> {
  store ??= openStore('settings.json', { autoSave: 100 });
  const pending = store;
  pending.catch(() => {
    if (store === pending) store = null;
  });
  return pending;
}

async function backupAvailable(s: HostStore): Promise<boolean> {
  try {
    const backup = await s.get('settings.backup');
    return isObject(backup) && Object.keys(backup).length > 0;
  } catch {
    return false;
  }
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export async function loadSettings(): Promise<LoadResult> {
  let s: HostStore;
  let stored: unknown;
  try {
    s = await settingsStore();
    stored = await s.get('settings');
  } catch (error) {
    let backup = false;
    try {
      backup = await backupAvailable(await settingsStore());
    } catch {
      // the store itself is unreadable: no backup to offer
    }
    return { settings: structuredClone(DEFAULT_SETTINGS) as AppSettings, status: 'error', rawBackupAvailable: backup, error: message(error) };
  }
  if (stored === undefined || stored === null) {
    const settings = freshSettings();
    try {
      await s.set('settings', settings);
      await s.save();
    } catch {
      // a failed first write is retried by the next save
    }
    return { settings, status: 'first-run', rawBackupAvailable: false };
  }
  if (!isObject(stored)) {
    return {
      settings: structuredClone(DEFAULT_SETTINGS) as AppSettings,
      status: 'error',
      rawBackupAvailable: await backupAvailable(s),
      error: 'Stored settings are not a valid object.',
    };
  }
  return { settings: overDefaults(stored), status: 'loaded', rawBackupAvailable: false };
}

/** Writes the settings with the next revision and gives what was written. */
export async function saveWithNextRevision(settings: AppSettings): Promise<AppSettings> {
  const current = Number.isFinite(settings.revision) ? settings.revision : 0;
  const next = { ...settings, revision: current + 1 } as AppSettings;
  const s = await settingsStore();
  await s.set('settings', next);
  await s.save();
  return next;
}

export function maintenanceRetentionDays(settings: AppSettings): number | null {
  const days = settings.history.retentionDays;
  return days === 'forever' ? null : days;
}

export function resetSettingsStoreForTests(): void {
  store = null;
}

/** A broadcast from another window, taken over unless it is older than the window's own settings. */
export function adoptBroadcast(current: AppSettings, payload: unknown): AppSettings | null {
  if (!isObject(payload)) return null;
  const revision = (s: unknown) => (typeof s === 'number' && Number.isFinite(s) ? s : 0);
  if (revision(payload.revision) < revision(current.revision)) return null;
  return overDefaults(payload);
}
