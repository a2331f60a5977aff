// The three start-up loads, begun once per page so they run while modules download.
import { getPlatformCapabilities, getSystemColors, type PlatformCapabilities, type SystemColors } from '../bridge';
import { defaultSettings } from '../settings/defaults';
import { errorMessage, loadSettings, type LoadResult } from '../settings/settingsFile';
import { mark, measure } from './perf';

export interface StartupData {
  settings: Promise<LoadResult>;
  capabilities: Promise<PlatformCapabilities | null>;
  colors: Promise<SystemColors | null>;
}

let data: StartupData | null = null;

function timed<T>(name: string, promise: Promise<T>): Promise<T> {
  return promise.finally(() => {
    mark(`startup:${name}-ready`);
    measure(`startup:${name}`, 'startup:data-start', `startup:${name}-ready`);
  });
}

export function preloadStartupData(): StartupData {
  if (data) return data;
  mark('startup:data-start');
  data = {
    settings: timed(
      'settings',
      loadSettings().catch(
        (error: unknown): LoadResult => ({
          settings: defaultSettings(),
          status: 'error',
          rawBackupAvailable: false,
          error: errorMessage(error),
        }),
      ),
    ),
    capabilities: timed('capabilities', getPlatformCapabilities().catch(() => null)),
    colors: timed('colors', getSystemColors().catch(() => null)),
  };
  return data;
}

export const getStartupData = preloadStartupData;

export function resetStartupDataForTests(): void {
  data = null;
}
