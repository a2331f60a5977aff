// What the chat window hands its lazily loaded panels.
import type { AppSettings } from '../../settings/defaults';

export type SettingsSection = 'General' | 'Models' | 'Shortcuts' | 'Chips' | 'Appearance' | 'Advanced' | 'Account';
export type UpdateSettings = (change: (settings: AppSettings) => AppSettings) => void;

export interface SettingsPanelProps {
  settings: AppSettings;
  section: SettingsSection;
  focusDiagnostics: boolean;
  update: UpdateSettings;
  /** Closes the panel and opens the onboarding. */
  onStartIntroduction(): void;
  /** Closes the panel and saves pending settings. */
  onClose(): void;
  /** While a shortcut is being recorded, Escape belongs to the recorder. */
  onShortcutRecording(active: boolean): void;
}

export interface HistoryPanelProps {
  currentSessionId: string;
  /** Opens the session in this window; true closes the panel. */
  onSelect(entry: { id: string; title: string }): Promise<boolean>;
  onRenamed(id: string, title: string): void;
  onClose(): void;
}

export interface OnboardingPanelProps {
  settings: AppSettings;
  update: UpdateSettings;
  /** Called with the settings the onboarding collected. */
  onComplete(collected: AppSettings): void;
}

export interface TourProps {
  onEnd(): void;
}
