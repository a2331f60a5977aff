import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setHost } from '../bridge';
import { FakeBackend } from '../fake/fakeBackend';
import { resetStartupDataForTests } from '../shell/startupData';
import { DEFAULT_SETTINGS, resetSettingsSessionForTests, resetSettingsStoreForTests } from '../settings';
import { ControllerWindow } from './ControllerWindow';

const DAY = 86_400_000;
let backend: FakeBackend;

function stored(patch: (s: typeof DEFAULT_SETTINGS) => void = () => {}) {
  const settings = structuredClone(DEFAULT_SETTINGS);
  patch(settings);
  backend.storeFile('settings.json').set('settings', settings);
  return settings;
}

// Lets loads, effects and zero-delay timers run their course.
async function settle() {
  for (let i = 0; i < 5; i += 1) await act(() => vi.advanceTimersByTimeAsync(1));
}

async function start() {
  render(<ControllerWindow />);
  await settle();
}

async function broadcast(patch: (s: typeof DEFAULT_SETTINGS) => void) {
  const settings = structuredClone(backend.storeFile('settings.json').get('settings') as typeof DEFAULT_SETTINGS);
  patch(settings);
  await act(async () => {
    backend.emitAll('settings-changed', settings);
  });
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  backend = new FakeBackend();
  setHost(backend.host('main'));
  resetStartupDataForTests();
  resetSettingsStoreForTests();
  resetSettingsSessionForTests();
});

afterEach(() => {
  cleanup();
  setHost(null);
  vi.useRealTimers();
});

describe('controller window', () => {
  it('registers shortcuts, applies chat-window settings and runs maintenance at once and daily', async () => {
    stored((s) => {
      s.shortcuts.blank.enabled = false;
      s.shortcuts.chips.summarize.enabled = true;
    });
    await start();
    expect(backend.callsOf('register_hotkeys')[0]!.args.args).toMatchObject({
      captureAccelerator: 'Alt+1',
      blankAccelerator: null,
      chips: [
        { id: 'improve', accelerator: 'Alt+3' },
        { id: 'fix', accelerator: 'Alt+4' },
      ],
    });
    expect(backend.callsOf('apply_chat_window_settings')[0]!.args.settings).toMatchObject({
      alwaysOnTop: true,
      keepRunningInTray: true,
    });
    expect(backend.callsOf('start_background_maintenance').map((c) => c.args)).toEqual([
      { retentionDays: 30, openSessionIds: [] },
    ]);
    await act(() => vi.advanceTimersByTimeAsync(2 * DAY));
    expect(backend.callsOf('start_background_maintenance')).toHaveLength(3);
  });

  it('renders nothing visible', async () => {
    stored();
    const { container } = render(<ControllerWindow />);
    expect(container.innerHTML).toBe('<div aria-hidden="true" data-view="controller"></div>');
  });

  it('writes changed shortcut warnings back with the next revision', async () => {
    stored((s) => {
      s.shortcuts.blank.warning = 'old';
    });
    backend.answer('register_hotkeys', { context: 'occupied', blank: null, focusLast: null, improve: null, fix: null });
    await start();
    const saved = backend.savedStores.get('settings.json')!.settings as typeof DEFAULT_SETTINGS;
    expect(saved.revision).toBe(1);
    expect(saved.shortcuts.context.warning).toBe('occupied');
    expect('warning' in saved.shortcuts.blank).toBe(false);
    expect(backend.callsOf('register_hotkeys')).toHaveLength(1);
    expect(backend.callsOf('emit_settings_changed')).toHaveLength(0);
  });

  it('writes nothing when the warnings are unchanged or the settings failed to load', async () => {
    backend.storeFile('settings.json').set('settings', 'not an object');
    backend.answer('register_hotkeys', { context: 'occupied' });
    await start();
    expect(backend.callsOf('register_hotkeys')).toHaveLength(1);
    expect(backend.savedStores.has('settings.json')).toBe(false);
  });

  it('re-applies chat-window settings at once when only keepRunningInTray changes', async () => {
    stored();
    await start();
    await broadcast((s) => {
      s.general.keepRunningInTray = false;
    });
    const calls = backend.callsOf('apply_chat_window_settings');
    expect(calls).toHaveLength(2);
    expect(calls[1]!.args.settings).toMatchObject({ keepRunningInTray: false });
    expect(backend.callsOf('register_hotkeys')).toHaveLength(1);
  });

  it('registers again when an input changes and restarts maintenance when retention changes', async () => {
    stored();
    await start();
    await broadcast((s) => {
      s.shortcuts.context.accelerator = 'Alt+9';
      s.history.retentionDays = 'forever';
    });
    expect(backend.callsOf('register_hotkeys').at(-1)!.args.args).toMatchObject({ captureAccelerator: 'Alt+9' });
    expect(backend.callsOf('start_background_maintenance').map((c) => c.args.retentionDays)).toEqual([30, null]);
    await act(() => vi.advanceTimersByTimeAsync(DAY));
    expect(backend.callsOf('start_background_maintenance').map((c) => c.args.retentionDays)).toEqual([30, null, null]);
  });

  it('runs the clipboard reminder once onboarding is completed, in the settings language', async () => {
    let sequence = 1;
    const copied = 'A longer text that someone copied. '.repeat(12);
    backend
      .answer('clipboard_sequence', () => sequence)
      .answer('read_clipboard_text', copied)
      .answer('take_pending_deep_links', [])
      .answer('get_auth_session', null);
    const due = { firstObservedAt: 0, newUserUntil: 0, lastActivityAt: 0, lastNudgeAt: 0, newUserNudges: 0, reactivationNudges: 0 };
    localStorage.setItem('ruva-di.retention-nudges.v1', JSON.stringify(due));
    stored();
    await start();
    sequence = 2;
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(backend.callsOf('clipboard_sequence')).toHaveLength(0);
    await broadcast((s) => {
      s.onboardingCompleted = true;
      s.general.language = 'de';
    });
    sequence = 3;
    await act(() => vi.advanceTimersByTimeAsync(12_000));
    expect(backend.callsOf('show_retention_nudge').map((c) => c.args)).toEqual([{ language: 'de', text: copied }]);
    localStorage.clear();
  });

  it('ignores a broadcast older than its own settings', async () => {
    stored((s) => {
      s.revision = 5;
    });
    await start();
    await broadcast((s) => {
      s.revision = 4;
      s.general.alwaysOnTop = false;
    });
    expect(backend.callsOf('apply_chat_window_settings')).toHaveLength(1);
  });
});
