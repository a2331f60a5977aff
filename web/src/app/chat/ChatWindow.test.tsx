import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setHost } from '../../bridge';
import { FakeBackend } from '../../fake/fakeBackend';
import { setLanguage } from '../../i18n/language';
import { DE, EN } from '../../i18n/tables';
import { getNotices, resetNoticesForTests } from '../../notices/store';
import { DEFAULT_SETTINGS, resetSettingsSessionForTests, resetSettingsStoreForTests, type AppSettings } from '../../settings';
import { resetStartupDataForTests } from '../../shell/startupData';
import { accentPalette } from '../../theme/accent';
import { ChatWindow } from './ChatWindow';

let backend: FakeBackend;
const root = document.documentElement;

async function settle() {
  for (let i = 0; i < 10; i += 1) await act(() => vi.advanceTimersByTimeAsync(0));
}

async function start() {
  render(<ChatWindow />);
  await settle();
}

function stored(patch: (s: AppSettings) => void = () => {}): AppSettings {
  const settings = structuredClone(DEFAULT_SETTINGS);
  patch(settings);
  backend.storeFile('settings.json').set('settings', settings);
  return settings;
}

const noticeKeys = () => getNotices().map((n) => n.key);

beforeEach(() => {
  vi.useFakeTimers();
  backend = new FakeBackend();
  setHost(backend.host('chat-1'));
  resetStartupDataForTests();
  resetSettingsStoreForTests();
  resetSettingsSessionForTests();
});

afterEach(() => {
  cleanup();
  resetNoticesForTests();
  setHost(null);
  setLanguage('en');
  vi.useRealTimers();
  root.removeAttribute('style');
  for (const key of Object.keys(root.dataset)) delete root.dataset[key];
});

describe('a chat window whose settings failed to load', () => {
  // [button, the notice it ends with, what goes wrong again, whether the load notice goes away]
  it.each([
    ['Retry', 'settings-load-success', () => {}, true],
    ['Retry', 'settings-load-retry-failed', () => backend.failStore('get', 'still gone', { times: 1 }), false],
    ['Restore', 'settings-restored', () => {}, true],
    ['Restore', 'settings-restore-failed', () => backend.failStore('set', 'read-only', { times: 1 }), false],
  ])('%s ends with the notice %s', async (button, notice, arrange, recovered) => {
    stored();
    backend.storeFile('settings.json').set('settings.backup', { version: 7, revision: 3, general: { soundVolume: 7 } });
    backend.failStore('get', 'disk gone', { times: 1 });
    await start();
    expect(screen.getByText(EN.settingsLoadFailed)).toBeTruthy();
    arrange();
    fireEvent.click(screen.getByRole('button', { name: button }));
    await settle();
    expect(noticeKeys().includes('settings-load-failed')).toBe(!recovered);
    expect(noticeKeys()).toContain(notice);
  });

  it('saves and broadcasts the restored backup with its next revision', async () => {
    stored();
    backend.storeFile('settings.json').set('settings.backup', { version: 7, revision: 3, general: { soundVolume: 7 } });
    backend.failStore('get', 'disk gone', { times: 1 });
    await start();
    fireEvent.click(screen.getByRole('button', { name: 'Restore' }));
    await settle();
    const [broadcast] = backend.callsOf('emit_settings_changed');
    expect(broadcast!.args.payload).toMatchObject({ revision: 4, general: { soundVolume: 7 } });
    expect(backend.savedStores.get('settings.json')!.settings).toEqual(broadcast!.args.payload);
  });

  it('names its actions in the page language', async () => {
    backend.failStore('get', 'disk gone', { times: 1 });
    await start();
    await act(async () => backend.emitAll('settings-changed', { ...structuredClone(DEFAULT_SETTINGS), general: { ...DEFAULT_SETTINGS.general, language: 'de' } }));
    await settle();
    expect(screen.getByText(DE.settingsLoadFailed)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Wiederholen' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Wiederherstellen' })).toBeTruthy();
  });

  it('shows no such notice when the settings loaded', async () => {
    stored();
    await start();
    expect(noticeKeys()).toEqual([]);
  });
});

describe('the theme of a chat window', () => {
  it('follows the system colours and the settings while the window is open', async () => {
    stored((s) => void (s.general.accentSource = 'system'));
    backend.answer('get_system_colors', { accent: '#FFD700', colorPrevalence: false, appsUseLightTheme: true, highContrast: false });
    await start();
    expect(root.dataset.theme).toBe('light');
    expect(root.style.getPropertyValue('--pm-accent')).toBe(accentPalette('#FFD700', 'light').accent);

    await act(async () =>
      backend.emitAll('system-colors-changed', { accent: '#107C10', colorPrevalence: true, appsUseLightTheme: false, highContrast: true }),
    );
    expect([root.dataset.theme, root.dataset.highContrast]).toEqual(['dark', '1']);
    expect(root.style.getPropertyValue('--pm-accent')).toBe(accentPalette('#107C10', 'dark').accent);

    const next = stored((s) => {
      s.revision = 1;
      s.general.theme = 'light';
      s.general.accentSource = 'app';
      s.general.interfaceScale = 125;
    });
    await act(async () => backend.emitAll('settings-changed', next));
    expect([root.dataset.theme, root.style.fontSize]).toEqual(['light', '125%']);
    expect(root.style.getPropertyValue('--pm-accent')).toBe(accentPalette('#008AFE', 'light').accent);
  });
});
