// The settings model: the version-7 object, its normalisation and migration, and the store file.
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
