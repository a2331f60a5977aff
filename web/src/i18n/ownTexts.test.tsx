// The texts kept outside the interface tables (a module's or a view's own two languages) follow the
// window's language like the tables do: what is on screen when the language changes, a notice that
// stays included, speaks the new language.
import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, usePageHost } from '../../test-support/pageHost';
import { LegalLinks } from '../app/account/legalLinks';
import { refreshCatalogNow } from '../app/settings/Maintenance';
import { catalogStore } from '../engine/managedCatalog';
import { ShortcutRecorder } from '../keyboard/ShortcutRecorder';
import { getNotices } from '../notices/store';
import { DEFAULT_SETTINGS } from '../settings';
import { showLegacyAppHint, showStoreMigrationNotice } from '../services/hints';
import { offerTaskbarPin, recordSuccessfulQuestion, resetTaskbarPinForTests } from '../services/taskbarPin';
import { setLanguage } from './language';
import { DE, EN } from './tables';

const host = usePageHost();

/** The texts of the notice with this key, as its host draws them: its text and its buttons. */
const noticeTexts = (key: string) => () => {
  const notice = getNotices().find((n) => n.key === key);
  return notice ? [notice.text, notice.action?.label].filter((text): text is string => Boolean(text)) : [];
};
const shownTexts = (selector: string) => () =>
  [...document.querySelectorAll(selector)].map((e) => e.getAttribute('aria-label') ?? e.textContent?.trim() ?? '');

const answeredThrice = () => [1, 2, 3].forEach(() => recordSuccessfulQuestion());

// [text table, how its texts come on screen (what they are then), English, German]
const TABLES: [string, () => Promise<() => string[]>, string[], string[]][] = [
  [
    'the taskbar offer',
    async () => {
      answeredThrice();
      host.backend.answer('taskbar_pin_status', { supported: true, pinned: false, reason: null });
      await offerTaskbarPin();
      return noticeTexts('taskbar-pin');
    },
    ['Keep Ruva DI within reach? Pin the app to your Windows taskbar.', 'Pin'],
    ['Ruva DI griffbereit halten? Hefte die App an deine Windows-Taskleiste an.', 'Anheften'],
  ],
  [
    'the taskbar offer, pinned',
    async () => {
      answeredThrice();
      host.backend.answer('taskbar_pin_status', { supported: true, pinned: false, reason: null }).answer('request_taskbar_pin', true);
      await offerTaskbarPin();
      getNotices()[0]!.action!.run();
      await settle();
      return noticeTexts('taskbar-pin');
    },
    ['Ruva DI is now pinned.'],
    ['Ruva DI ist jetzt angeheftet.'],
  ],
  [
    'the taskbar offer, its status unreadable',
    async () => {
      answeredThrice();
      host.backend.fail('taskbar_pin_status', 'no shell');
      await offerTaskbarPin();
      return noticeTexts('taskbar-pin');
    },
    ['Taskbar pinning failed: no shell', 'Retry'],
    ['Anheften an die Taskleiste fehlgeschlagen: no shell', 'Erneut versuchen'],
  ],
  [
    'the taskbar offer, pinning refused',
    async () => {
      answeredThrice();
      host.backend.answer('taskbar_pin_status', { supported: true, pinned: false, reason: null }).fail('request_taskbar_pin', 'not now');
      await offerTaskbarPin();
      getNotices()[0]!.action!.run();
      await settle();
      return noticeTexts('taskbar-pin');
    },
    ['Pinning failed: not now', 'Retry'],
    ['Anheften fehlgeschlagen: not now', 'Erneut versuchen'],
  ],
  [
    'the store build’s migration notice',
    async () => {
      host.backend.answer('take_store_migration_notice', true);
      await showStoreMigrationNotice('store');
      return noticeTexts('store-data-migrated');
    },
    ['Your chats and settings from the direct-download version were imported. The original remains available.'],
    ['Deine Chats und Einstellungen aus der direkt geladenen Version wurden übernommen. Das Original bleibt erhalten.'],
  ],
  [
    'the catalogue notice with the settings panel’s Retry',
    async () => {
      vi.spyOn(catalogStore, 'refreshCatalog').mockResolvedValue(null);
      vi.spyOn(catalogStore, 'lastCatalogError').mockReturnValue(null);
      await refreshCatalogNow(structuredClone(DEFAULT_SETTINGS));
      return noticeTexts('catalog-unavailable');
    },
    [EN.catalogUnavailable, 'Retry'],
    [DE.catalogUnavailable, 'Erneut'],
  ],
  // Interface texts in a notice that stays until it is closed follow the same way.
  [
    'the earlier product’s hint',
    async () => {
      host.backend.answer('legacy_app_installed', true);
      await showLegacyAppHint(structuredClone(DEFAULT_SETTINGS), () => {});
      return noticeTexts('legacy-uninstall');
    },
    [EN.legacyAppHintText, EN.legacyAppHintAction],
    [DE.legacyAppHintText, DE.legacyAppHintAction],
  ],
  [
    'the sign-in view’s legal links',
    async () => {
      render(<LegalLinks />);
      return shownTexts('nav a');
    },
    [EN.legalTerms, EN.legalPrivacy],
    [DE.legalTerms, DE.legalPrivacy],
  ],
  [
    'the shortcut recorder',
    async () => {
      render(<ShortcutRecorder label="Capture" shortcut={{ accelerator: '' }} recording={false} onToggle={() => {}} />);
      return () => [screen.getByRole('button').getAttribute('title') ?? '', screen.getByRole('button').textContent?.trim() ?? ''];
    },
    ['Click to change shortcut', 'Not set'],
    ['Klicken, um das Tastenkürzel zu ändern', 'Nicht belegt'],
  ],
];

beforeEach(() => resetTaskbarPinForTests());
afterEach(() => vi.restoreAllMocks());

describe('a text kept outside the interface tables', () => {
  it.each(TABLES)('%s follows the window’s language while it is shown', async (_table, show, english, german) => {
    const shown = await show();
    expect(shown()).toEqual(english);
    act(() => setLanguage('de'));
    expect(shown()).toEqual(german);
    act(() => setLanguage('en'));
    expect(shown()).toEqual(english);
  });
});
