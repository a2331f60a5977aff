// The settings in the store file "settings.json": loading (with migration and the legacy key
// move), restoring the backup of a migration, and saving with the next revision.
import { openStore, type HostStore } from '../bridge';
import {
  defaultSettings,
  freshSettings,
  KEY_NOT_MOVED_MARK,
  LEGACY_PROVIDER_ID,
  SETTINGS_NOT_AN_OBJECT,
  SETTINGS_RESET_NOTICE,
  type AppSettings,
  type PlatformDefaults,
} from './defaults';
import { clearLegacyKey, moveLegacyKey, readLegacyKey, readMovedKey } from './legacyKey';
import { migrateLegacySettings } from './migrate';
import { isObject, normalizeSettings } from './normalize';

export const SETTINGS_FILE = 'settings.json';
const SETTINGS_KEY = 'settings';
const BACKUP_KEY = 'settings.backup';

export type LoadStatus = 'first-run' | 'loaded' | 'error';

export interface LoadResult {
  settings: AppSettings;
  status: LoadStatus;
  rawBackupAvailable: boolean;
  error?: string;
}

let store: Promise<HostStore> | null = null;

/** The page's one handle on the store file; a failed open is forgotten so the next use tries again. */
function settingsStore(): Promise<HostStore> {
  store ??= openStore(SETTINGS_FILE, { autoSave: 100 });
  const pending = store;
  pending.catch(() => {
    if (store === pending) store = null;
  });
  return pending;
}

export function resetSettingsStoreForTests(): void {
  store = null;
}

export const errorMessage = (error: unknown) => (error instanceof Error ? error.message : String(error));

const hasCurrentShape = (value: Record<string, unknown>) =>
  typeof value.version === 'number' && Number.isInteger(value.version) && value.version >= 2;

async function backupAvailable(): Promise<boolean> {
  try {
    const backup = await (await settingsStore()).get(BACKUP_KEY);
    return isObject(backup) && Object.keys(backup).length > 0;
  } catch {
    return false;
  }
}

async function failedLoad(error: string): Promise<LoadResult> {
  return { settings: defaultSettings(), status: 'error', rawBackupAvailable: await backupAvailable(), error };
}

/**
 * For settings that name the migrated provider: records that a key exists and moves a legacy
 * key that is still waiting. Failures leave things for the next load.
 */
async function settleLegacyKey(s: HostStore, settings: AppSettings): Promise<void> {
  const provider = settings.providers.find((p) => p.id === LEGACY_PROVIDER_ID);
  if (!provider) return;
  const legacy = await readLegacyKey();
  const moved = await readMovedKey();
  let changed = false;
  if ((legacy !== null || moved !== null) && !provider.keyPresent) {
    provider.keyPresent = true;
    changed = true;
  }
  if (legacy !== null && moved === null && (await moveLegacyKey(legacy))) {
    await clearLegacyKey();
    settings.migrationNotices = settings.migrationNotices.filter((notice) => !notice.includes(KEY_NOT_MOVED_MARK));
    changed = true;
  }
  if (!changed) return;
  try {
    await s.set(SETTINGS_KEY, settings);
    await s.save();
  } catch {
    // the settings in memory are right; the next save writes them
  }
}

export async function loadSettings(): Promise<LoadResult> {
  let s: HostStore;
  let stored: unknown;
  try {
    s = await settingsStore();
    stored = await s.get(SETTINGS_KEY);
  } catch (error) {
    return failedLoad(errorMessage(error));
  }

  if (stored === undefined || stored === null) {
    const settings = freshSettings();
    try {
      await s.set(SETTINGS_KEY, settings);
      await s.save();
    } catch {
      // the next save writes them
    }
    return { settings, status: 'first-run', rawBackupAvailable: false };
  }

  if (!isObject(stored)) return failedLoad(SETTINGS_NOT_AN_OBJECT);

  if (hasCurrentShape(stored)) {
    const settings = normalizeSettings(stored);
    await settleLegacyKey(s, settings);
    return { settings, status: 'loaded', rawBackupAvailable: false };
  }

  // The earliest format, or a version nobody knows: keep the raw object beside the migrated one.
  const hadVersion = 'version' in stored;
  if (Object.keys(stored).length > 0) await s.set(BACKUP_KEY, stored);
  const settings = await migrateLegacySettings(stored);
  if (hadVersion) settings.migrationNotices.unshift(SETTINGS_RESET_NOTICE);
  await s.set(SETTINGS_KEY, settings);
  await s.save();
  const legacy = await readLegacyKey();
  if (legacy !== null && legacy === (await readMovedKey())) await clearLegacyKey();
  return { settings, status: 'loaded', rawBackupAvailable: hadVersion };
}

/** Writes the settings with revision + 1, normalised, and gives what was written. */
export async function saveWithNextRevision(settings: AppSettings, platform?: PlatformDefaults): Promise<AppSettings> {
  const current = typeof settings.revision === 'number' && Number.isFinite(settings.revision) ? settings.revision : 0;
  const next = normalizeSettings({ ...settings, revision: current + 1 }, platform);
  const s = await settingsStore();
  await s.set(SETTINGS_KEY, next);
  await s.save();
  return next;
}

/** Rebuilds the settings from the backup of a migration (fresh ones without it) and saves them. */
export async function restoreSettingsBackup(): Promise<AppSettings> {
  let backup: unknown;
  try {
    backup = await (await settingsStore()).get(BACKUP_KEY);
  } catch {
    backup = undefined;
  }
  let settings: AppSettings;
  if (isObject(backup) && hasCurrentShape(backup)) settings = normalizeSettings(backup);
  else if (isObject(backup) && Object.keys(backup).length > 0) settings = await migrateLegacySettings(backup);
  else settings = freshSettings();
  return saveWithNextRevision(settings);
}
