// What every section of the settings panel is handed.
import type { PlatformCapabilities } from '../../bridge';
import type { AppSettings } from '../../settings';
import type { UpdateSettings } from '../panels/types';
import type { PanelTexts } from './texts';

export interface SectionProps {
  settings: AppSettings;
  update: UpdateSettings;
  texts: PanelTexts;
  caps: PlatformCapabilities | null;
}

type Group = 'general' | 'shortcuts' | 'advanced' | 'history' | 'diagnostics' | 'webSearch';

/** The change of some fields of one settings group. */
export function groupSetter<K extends Group>(update: UpdateSettings, group: K): (change: Partial<AppSettings[K]>) => void {
  return (change) => update((s) => ({ ...s, [group]: { ...s[group], ...change } }));
}
