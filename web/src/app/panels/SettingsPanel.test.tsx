import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../../fake/fakeBackend';
import { setLanguage } from '../../i18n/language';
import { EN } from '../../i18n/tables';
import { getNotices } from '../../notices/store';
import { defaultSettings, type AppSettings } from '../../settings';
import { resetCapabilitiesForTests } from '../../shell/usePlatformCapabilities';
import { settle, usePageHost } from '../../../test-support/pageHost';
import SettingsPanel from './SettingsPanel';
import type { SettingsSection } from './types';

const WINDOWS_CAPS = {
  clipboardWriteOwner: 'webview',
  selectedText: true,
  selectedFiles: true,
  systemScreenshot: true,
  startup: true,
  systemColors: true,
  primaryModifier: 'ctrl',
  screenshotMethodDefault: 'system',
  fileSelectionMethodDefault: 'shell',
  cosmicScreenshot: false,
  insertMethods: ['auto', 'paste_ctrl_v', 'paste_ctrl_shift_v', 'paste_shift_insert', 'send_input'],
};

let backend: FakeBackend;
let current: AppSettings;
let closes: number;
let recordingFlags: boolean[];

function Host(props: { initial: AppSettings; section: SettingsSection }) {
  const [settings, setSettings] = useState(props.initial);
  current = settings;
  return (
    <SettingsPanel
      settings={settings}
      section={props.section}
      focusDiagnostics={false}
      update={(change) =>
        setSettings((s) => {
          current = change(s);
          return current;
        })
      }
      onStartIntroduction={() => {}}
      onClose={() => (closes += 1)}
      onShortcutRecording={(active) => recordingFlags.push(active)}
    />
  );
}

async function open(section: SettingsSection, patch: (s: AppSettings) => void = () => {}) {
  const settings = defaultSettings();
  patch(settings);
  const view = render(<Host initial={settings} section={section} />);
  await settle();
  return view;
}

const heading = () => document.querySelector('.settings-heading')?.textContent;
const notice = (key: string) => getNotices().find((n) => n.key === key)?.text ?? null;
const calls = (command: string) => backend.callsOf(command).map((c) => c.args);
const panel = () => screen.getByRole('dialog', { name: 'Settings' });

function byok(s: AppSettings) {
  s.modelSource = 'byok';
  s.providers = [{ id: 'p1', preset: 'custom', name: 'Local', baseUrl: 'http://127.0.0.1:9/v1', enabled: true, keyPresent: false, cachedModels: [] }];
  s.modelSlots.quick = { id: 'quick', provider: 'p1', model: '', reasoningEffort: 'low' };
  s.modelSlots.deep = { id: 'deep', provider: 'p1', model: '', reasoningEffort: 'high' };
}

const host = usePageHost();

beforeEach(() => {
  backend = host.backend;
  backend.answer('platform_capabilities', WINDOWS_CAPS);
  backend.answer('app_metadata', { version: '2.3.0', distribution_channel: 'direct', os: 'windows' });
  backend.answer('startup_enabled', true);
  resetCapabilitiesForTests();
  closes = 0;
  recordingFlags = [];
});

describe('the frame', () => {
  it('shows Advanced when asked for Models while the managed service is the source', async () => {
    await open('Models');
    expect(heading()).toBe('Advanced');
    expect(document.querySelector('[data-section="Models"]')).toBeNull();
  });

  it('focuses the first element and keeps Tab within the panel both ways', async () => {
    await open('Appearance');
    const back = screen.getByRole('button', { name: 'Back to app' });
    expect(document.activeElement).toBe(back);
    fireEvent.keyDown(back, { key: 'Tab', shiftKey: true });
    const last = document.activeElement as HTMLElement;
    expect(panel().contains(last)).toBe(true);
    expect(last).not.toBe(back);
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(document.activeElement).toBe(back);
  });

  it('keeps a visited section with its unsaved field while another one shows', async () => {
    await open('Chips');
    fireEvent.click(screen.getByRole('button', { name: 'Rename Improve' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Chip name' }), { target: { value: 'Polish' } });
    fireEvent.click(within(panel()).getByRole('button', { name: 'General' }));
    expect(heading()).toBe('General');
    fireEvent.click(within(panel()).getByRole('button', { name: 'Chips' }));
    expect((screen.getByRole('textbox', { name: 'Chip name' }) as HTMLInputElement).value).toBe('Polish');
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Chip name' }), { key: 'Enter' });
    expect(current.promptChips.find((c) => c.id === 'improve')?.label).toBe('Polish');
  });

  it('shows the version and channel once app_metadata answered', async () => {
    backend.answer('app_metadata', () => new Promise(() => {}));
    await open('General');
    expect(document.querySelector('.settings-footer')?.textContent).toBe('Vexo SoftwareVersion …');
    cleanup();
    backend.answer('app_metadata', { version: '2.3.0', distribution_channel: 'direct', os: 'windows' });
    await open('General');
    expect(document.querySelector('.settings-footer')?.textContent).toBe('Vexo SoftwareVersion 2.3.0 · Windows');
  });
});

describe('updates', () => {
  afterEach(() => setLanguage('en'));
  const checkButton = () => screen.queryByRole('button', { name: 'Check for updates' });
  const openMaintenance = async () => {
    fireEvent.click(document.querySelector('[data-card="maintenance"] .settings-collapse')!);
    await settle();
  };

  it('offers the check where the build can install updates', async () => {
    backend.answer('app_metadata', { version: '2.3.0', distribution_channel: 'direct', os: 'windows', updater_enabled: true });
    await open('Advanced');
    await openMaintenance();
    fireEvent.click(checkButton()!);
    await settle();
    expect(backend.updateChecks).toHaveLength(1);
    expect(notice('update-check')).toBe(EN.updateUpToDate);
  });

  it.each([
    ['en', 'This build cannot install updates.'],
    ['de', 'Dieser Build kann keine Updates installieren.'],
  ] as const)('says plainly in %s that a build without a release key cannot install updates', async (language, text) => {
    backend.answer('app_metadata', { version: '2.3.0', distribution_channel: 'direct', os: 'windows', updater_enabled: false });
    setLanguage(language);
    await open('Advanced', (s) => (s.general.language = language));
    await openMaintenance();
    expect(document.querySelector('[data-card="updates"]')?.textContent).toContain(text);
    expect(document.querySelector('[data-action="check-updates"]')).toBeNull();
    expect(backend.updateChecks).toHaveLength(0);
  });
});

describe('recording a shortcut', () => {
  // [case, the "New chat" entry, key press, the recorded accelerator of "New chat with selection", the notice]
  it.each<[string, { accelerator: string; enabled: boolean }, KeyboardEventInit, string, string | null]>([
    ['Ctrl+Alt+K used by the enabled New chat', { accelerator: 'CmdOrCtrl+Alt+K', enabled: true }, { key: 'k', code: 'KeyK', ctrlKey: true, altKey: true }, 'Alt+1', 'Already used by New chat.'],
    ['Ctrl+Alt+K while New chat is disabled', { accelerator: 'CmdOrCtrl+Alt+K', enabled: false }, { key: 'k', code: 'KeyK', ctrlKey: true, altKey: true }, 'CmdOrCtrl+Alt+K', null],
    ['Alt+4, the enabled Fix chip', { accelerator: 'Alt+2', enabled: true }, { key: '4', code: 'Digit4', altKey: true }, 'Alt+1', 'Already used by Fix.'],
    ['Shift+A', { accelerator: 'Alt+2', enabled: true }, { key: 'A', code: 'KeyA', shiftKey: true }, 'Alt+1', 'Use Ctrl, Alt or Super together with a key, or a function key like F1. Shift alone types a character.'],
    ['F5 alone', { accelerator: 'Alt+2', enabled: true }, { key: 'F5', code: 'F5' }, 'F5', null],
  ])('%s', async (_name, blank, key, recorded, error) => {
    await open('Shortcuts', (s) => (s.shortcuts.blank = blank));
    fireEvent.click(screen.getByRole('button', { name: 'New chat with selection: Alt+1' }));
    await settle();
    fireEvent.keyDown(panel(), key);
    await settle();
    expect(notice('shortcut-capture-error')).toBe(error);
    expect(current.shortcuts.context).toEqual({ accelerator: recorded, enabled: true });
    expect(screen.queryByRole('button', { name: /^Recording New chat with selection/ }) !== null).toBe(error !== null);
  });

  it('stops on Escape without closing, and a closing panel stops a running recording', async () => {
    const view = await open('Shortcuts');
    fireEvent.click(screen.getByRole('button', { name: 'Reopen last chat: Alt+Shift+1' }));
    await settle();
    fireEvent.keyDown(panel(), { key: 'Escape' });
    await settle();
    expect(closes).toBe(0);
    expect(recordingFlags).toEqual([true, false]);
    expect(calls('set_shortcut_capture').map((c) => c.active)).toEqual([true, false]);
    fireEvent.click(screen.getByRole('button', { name: 'Fix: Alt+4' }));
    await settle();
    view.unmount();
    await settle();
    expect(calls('set_shortcut_capture').map((c) => c.active)).toEqual([true, false, true, false]);
  });

  it('keeps the enable switch off and explained while a shortcut is blank', async () => {
    await open('Shortcuts');
    const summarize = screen.getByRole('switch', { name: 'Summarize Enabled' });
    expect([summarize.hasAttribute('disabled'), summarize.title]).toEqual([true, 'Choose a shortcut first']);
    expect(screen.getByRole('button', { name: 'Summarize: Not set' })).toBeTruthy();
  });
});

describe('the sections by capability', () => {
  it('shows a stored "auto" screenshot method as System with the Windows report', async () => {
    await open('Advanced', (s) => (s.advanced.screenshotMethod = 'auto'));
    fireEvent.click(screen.getByRole('button', { name: 'System and startup' }));
    await settle();
    const group = screen.getByRole('radiogroup', { name: 'Screenshot method' });
    expect(within(group).getByRole('radio', { checked: true }).textContent).toBe('System');
    expect(screen.getByRole('switch', { name: 'Start with Windows' }).getAttribute('aria-checked')).toBe('true');
    expect(calls('startup_enabled')).toHaveLength(1);
  });

  it('replaces the selection switches with their texts where the system cannot read them', async () => {
    backend.answer('platform_capabilities', { ...WINDOWS_CAPS, selectedText: false, selectedFiles: false, systemColors: false });
    await open('General');
    expect(screen.getByText('Reading selected text from other applications is not available on this system.')).toBeTruthy();
    expect(screen.getByText('Reading selected files from the file manager is not available on this system.')).toBeTruthy();
    expect(screen.queryByRole('switch', { name: 'Use selected text' })).toBeNull();
  });

  it('asks before switching to own keys and parks the managed slots', async () => {
    await open('Advanced');
    fireEvent.click(screen.getByRole('button', { name: 'AI provider' }));
    fireEvent.click(screen.getByRole('radio', { name: 'Custom provider' }));
    expect(current.modelSource).toBe('ruvadi');
    const dialog = screen.getByRole('alertdialog', { name: 'Use your own API keys?' });
    expect(within(dialog).getByText('You can switch back any time.')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Switch' }));
    expect(current.modelSource).toBe('byok');
    expect(current.parkedSlots.ruvadi.quick).toEqual({ model: 'vx-quick', reasoningEffort: 'low' });
    expect(screen.getByText('Set up providers and models under Models.')).toBeTruthy();
  });
});

describe('provider keys', () => {
  const keyField = () => screen.getByLabelText('Local API key') as HTMLInputElement;
  const type = async (text: string) => {
    fireEvent.change(keyField(), { target: { value: text } });
    await act(() => vi.advanceTimersByTimeAsync(500));
    await settle();
  };

  it('saves the trimmed key once after 500 ms, verified by reading it back, and never the same text again', async () => {
    let stored: string | null = null;
    backend.answer('set_provider_api_key', ({ args }: { args: Record<string, unknown> }) => void (stored = args.value as string));
    backend.answer('get_provider_api_key', () => stored);
    await open('Models', byok);
    fireEvent.change(keyField(), { target: { value: 'sk-a' } });
    await act(() => vi.advanceTimersByTimeAsync(400));
    await type('sk-abc ');
    expect(calls('set_provider_api_key')).toEqual([{ providerId: 'p1', value: 'sk-abc' }]);
    expect(current.providers[0]!.keyPresent).toBe(true);
    expect(keyField().value).toBe('');
    expect(keyField().placeholder).toBe('••••••••');
    await type('sk-abc');
    expect(calls('set_provider_api_key')).toHaveLength(1);
  });

  it('leaves keyPresent off and posts the notice when the read-back differs, and allows a retry', async () => {
    backend.answer('get_provider_api_key', 'something else');
    await open('Models', byok);
    await type('sk-abc');
    expect(current.providers[0]!.keyPresent).toBe(false);
    expect(notice('provider-api-key-p1')).toBe(EN.apiKeySaveFailed);
    expect([keyField().dataset.failed, keyField().title]).toEqual(['true', 'Could not save the API key.']);
    fireEvent.blur(keyField());
    await settle();
    expect(calls('set_provider_api_key')).toHaveLength(2);
  });

  it('keeps a provider whose key could not be deleted, with the reason beside it and as a notice', async () => {
    backend.fail('delete_provider_api_key', 'Access is denied.');
    await open('Models', byok);
    fireEvent.click(screen.getByRole('button', { name: 'Delete Local' }));
    const dialog = screen.getByRole('alertdialog', { name: 'Delete Local?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(current.providers.map((p) => p.id)).toEqual(['p1']);
    expect(current.modelSlots.quick.provider).toBe('p1');
    expect(notice('provider-delete-p1')).toBe('Access is denied.');
    expect(screen.getByText('Access is denied.', { selector: '.settings-note' })).toBeTruthy();

    backend.answer('delete_provider_api_key', null);
    fireEvent.click(screen.getByRole('button', { name: 'Delete Local' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(current.providers).toEqual([]);
    expect(current.modelSlots.quick).toMatchObject({ provider: '', model: '' });
  });
});

describe('the connection check', () => {
  // [case, preset, stored key, the answer, the text shown, its tool tip]
  it.each<[string, string, string | null, number, string, string | null]>([
    ['a key-check URL answered 200 with a key', 'openrouter', 'sk-or', 200, 'Working', 'The provider accepted the API key.'],
    ['no key where none is required', 'custom', null, 200, 'Reachable. This server does not check keys on its model list.', null],
    ['a redirect', 'custom', null, 302, 'The provider redirected the request. Redirects are not followed.', null],
    ['an unknown refusal', 'custom', null, 418, 'The provider refused the request (HTTP 418).', null],
  ])('%s', async (_name, preset, key, status, text, tip) => {
    backend.answer('get_provider_api_key', key);
    backend.httpHandler = (request) =>
      request.url.endsWith('/models') && status === 200 ? { status: 200, chunks: ['{"data":[]}'] } : { status, chunks: ['{}'] };
    await open('Models', (s) => {
      byok(s);
      s.providers[0]!.preset = preset;
      s.providers[0]!.baseUrl = preset === 'custom' ? 'http://127.0.0.1:9/v1' : 'https://router.example.org/api/v1';
    });
    fireEvent.click(screen.getByRole('button', { name: 'Check' }));
    await settle();
    const shown = document.querySelector('.settings-check') as HTMLElement;
    expect(shown.textContent).toBe(text);
    expect(shown.getAttribute('title')).toBe(tip);
    expect(screen.getByRole('button', { name: 'Check again' })).toBeTruthy();
  });

  it('pressed right after typing a key, checks that key once it is saved and shows the result', async () => {
    let stored: string | null = null;
    let release = () => {};
    backend.answer(
      'set_provider_api_key',
      ({ args }: { args: Record<string, unknown> }) =>
        new Promise<void>((resolve) => {
          release = () => {
            stored = args.value as string;
            resolve();
          };
        }),
    );
    backend.answer('get_provider_api_key', () => stored);
    backend.httpHandler = () => ({ status: 200, chunks: ['{"data":[]}'] });
    await open('Models', (s) => {
      byok(s);
      s.providers[0]!.preset = 'openrouter';
      s.providers[0]!.baseUrl = 'https://router.example.org/api/v1';
    });
    const keyField = screen.getByLabelText('Local API key');
    fireEvent.change(keyField, { target: { value: 'sk-new' } });
    // The press on Check takes the focus from the key field before the click.
    fireEvent.blur(keyField);
    fireEvent.click(screen.getByRole('button', { name: 'Check' }));
    await settle();
    release();
    await settle();
    expect(document.querySelector('.settings-check')?.textContent).toBe('Working');
    const checks = backend.httpRequests.filter((r) => r.url.endsWith('/key'));
    expect(checks.map((r) => r.headers.find(([name]) => name.toLowerCase() === 'authorization')?.[1])).toEqual(['Bearer sk-new']);
  });
});

describe('adding a custom provider', () => {
  it('checks nothing before a Base URL is typed, and looks for models once one is', async () => {
    backend.httpHandler = () => ({ status: 200, chunks: ['{"data":[{"id":"m1"}]}'] });
    // Besides the managed catalogue, which the section refreshes by itself.
    const providerRequests = () => backend.httpRequests.map((r) => r.url).filter((url) => !url.endsWith('/catalog'));
    await open('Models', (s) => void (s.modelSource = 'byok'));
    fireEvent.change(document.querySelector('select[data-select=add-provider]')!, { target: { value: 'custom' } });
    fireEvent.click(document.querySelector('button[data-action=add-provider]')!);
    await settle();
    expect(current.providers.map((p) => [p.preset, p.baseUrl])).toEqual([['custom', '']]);
    expect(getNotices().filter((n) => n.key.startsWith('provider-models-'))).toEqual([]);
    expect(providerRequests()).toEqual([]);

    fireEvent.change(screen.getByLabelText('Base URL'), { target: { value: 'http://127.0.0.1:9/v1' } });
    await settle();
    expect(providerRequests()).toEqual(['http://127.0.0.1:9/v1/models']);
    expect(current.providers[0]!.cachedModels).toEqual(['m1']);
  });
});

describe('a key typed just before the panel closes', () => {
  it('is saved when the panel goes, not lost with its timer', async () => {
    backend.answer('get_provider_api_key', 'sk-late');
    const view = await open('Models', byok);
    fireEvent.change(screen.getByLabelText('Local API key'), { target: { value: 'sk-late' } });
    view.unmount();
    await settle();
    expect(calls('set_provider_api_key')).toEqual([{ providerId: 'p1', value: 'sk-late' }]);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(calls('set_provider_api_key')).toHaveLength(1);
  });
});
