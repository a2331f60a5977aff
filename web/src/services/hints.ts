// Two one-time hints of the chat windows: the earlier product is still installed, and (store
// build only) the direct version's chats and settings were imported.
import { legacyAppInstalled, takeStoreMigrationNotice } from '../bridge';
import { currentLanguage } from '../i18n/language';
import { translate } from '../i18n/translate';
import { dismiss, notify } from '../notices/store';
import type { AppSettings } from '../settings/defaults';
import type { DistributionChannel } from './channel';

export const LEGACY_NOTICE_KEY = 'legacy-uninstall';
export const STORE_MIGRATION_NOTICE_KEY = 'store-data-migrated';

const STORE_MIGRATION_TEXT = {
  en: 'Your chats and settings from the direct-download version were imported. The original remains available.',
  de: 'Deine Chats und Einstellungen aus der direkt geladenen Version wurden übernommen. Das Original bleibt erhalten.',
};

type Update = (change: (settings: AppSettings) => AppSettings) => void;

/** Shows the hint when the earlier product is still installed and the hint was not closed yet. */
export async function showLegacyAppHint(settings: AppSettings, update: Update): Promise<void> {
  if (settings.legacyUninstallHintShown) return;
  if (!(await legacyAppInstalled().catch(() => false))) return;
  const shown = () => update((s) => ({ ...s, legacyUninstallHintShown: true }));
  const acknowledge = () => {
    shown();
    dismiss(LEGACY_NOTICE_KEY);
  };
  notify(() => ({
    key: LEGACY_NOTICE_KEY,
    kind: 'warn',
    persistent: true,
    text: String(translate('legacyAppHintText')),
    action: { label: String(translate('legacyAppHintAction')), run: acknowledge },
    onClose: shown,
  }));
}

/** The store build's one notice after the direct version's data was taken over. */
export async function showStoreMigrationNotice(channel: DistributionChannel): Promise<void> {
  if (channel !== 'store') return;
  if (!(await takeStoreMigrationNotice().catch(() => false))) return;
  notify(() => ({ key: STORE_MIGRATION_NOTICE_KEY, kind: 'info', text: STORE_MIGRATION_TEXT[currentLanguage()] }));
}
