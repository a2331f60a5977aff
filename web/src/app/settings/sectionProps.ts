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
