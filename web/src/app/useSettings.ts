// The settings hook of a window: its own copy of the settings with the load state, the update
// call (saved 180 ms after the last change), retry and restore.
import { useEffect, useSyncExternalStore } from 'react';
import {
  getSettingsState,
  onSettingsStateChanged,
  restoreSettings,
  retryLoad,
  startSettings,
  updateSettings,
  type SettingsState,
} from '../settings';

export interface UseSettings extends SettingsState {
  update: typeof updateSettings;
  retryLoad: typeof retryLoad;
  restoreSettings: typeof restoreSettings;
}

export function useSettings(): UseSettings {
  useEffect(startSettings, []);
  const state = useSyncExternalStore(onSettingsStateChanged, getSettingsState);
  return { ...state, update: updateSettings, retryLoad, restoreSettings };
}
