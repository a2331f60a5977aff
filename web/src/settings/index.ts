// The settings model: the version-7 object, its normalisation and migration, the store file,
// and the window's own copy of it.
export * from './defaults';
export { isObject, normalizeSettings } from './normalize';
export { migrateLegacySettings } from './migrate';
export {
  loadSettings,
  resetSettingsStoreForTests,
  restoreSettingsBackup,
  saveWithNextRevision,
  SETTINGS_FILE,
  type LoadResult,
  type LoadStatus,
} from './settingsFile';
export {
  flushSettings,
  getSettingsState,
  onSettingsStateChanged,
  resetSettingsSessionForTests,
  restoreSettings,
  retryLoad,
  saveWithoutBroadcast,
  SAVE_DELAY_MS,
  setServiceMaxFileBytes,
  showLoadFailure,
  startSettings,
  updateSettings,
  type SettingsState,
} from './session';
