import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Host } from '../bridge';
import { REFUSAL_RETRY_LATER } from '../bridge/host';
import { RETRY_FIRST_MS } from '../bridge/laterWrites';
import { FakeBackend } from '../fake/fakeBackend';
import { EN } from '../i18n/tables';
import { DEFAULT_SETTINGS, type AppSettings } from './defaults';

// Each window is its own JavaScript context: every window here gets fresh copies of the page
// modules (its own host, settings, notices and language), as a real window would.
type Settings = typeof import('./index');
type Notices = typeof import('../notices/store');

interface Win {
  settings: Settings;
  notices: Notices;
  state: () => ReturnType<Settings['getSettingsState']>;
  update: (patch: (s: AppSettings) => void) => void;
}

let backend: FakeBackend;
/** Every write of "settings" to the store file, by window. */
let writes: { label: string; settings: AppSettings }[];

function countingHost(label: string): Host {
  const host = backend.host(label);
  const load = host.store.load;
  host.store = {
    load: async (path, options) => {
      const store = await load(path, options);
      const set = async (key: string, value: unknown) => {
        await store.set(key, value);
        if (key === 'settings') writes.push({ label, settings: structuredClone(value) as AppSettings });
      };
      return Object.assign(Object.create(store) as typeof store, { set });
    },
  };
  return host;
}

/** Lets loads, events and zero-delay timers run their course without moving the clock on. */
async function settle() {
  for (let i = 0; i < 10; i += 1) await vi.advanceTimersByTimeAsync(0);
}

async function openWindow(label: string): Promise<Win> {
  vi.resetModules();
  const bridge = await import('../bridge');
  bridge.setHost(countingHost(label));
  const settings = await import('./index');
  const notices = await import('../notices/store');
  settings.startSettings();
  await settle();
  expect(settings.getSettingsState().ready).toBe(true);
  return {
    settings,
    notices,
    state: settings.getSettingsState,
    update: (patch) =>
      settings.updateSettings((s) => {
        const next = structuredClone(s);
        patch(next);
        return next;
      }),
  };
}

function store(patch: (s: AppSettings) => void = () => {}) {
  const settings = structuredClone(DEFAULT_SETTINGS);
  patch(settings);
  backend.storeFile('settings.json').set('settings', settings);
}

const noticeText = (win: Win, key: string) => win.notices.getNotices().find((n) => n.key === key)?.text;

beforeEach(() => {
  vi.useFakeTimers();
  backend = new FakeBackend();
  writes = [];
});

afterEach(() => {
  vi.useRealTimers();
});

describe('saving', () => {
  it('writes ten updates within 100 ms once, with the next revision, and broadcasts it', async () => {
    store((s) => void (s.revision = 3));
    const a = await openWindow('chat-1');
    for (let i = 0; i < 10; i += 1) {
      a.update((s) => void (s.general.soundVolume = i));
      await vi.advanceTimersByTimeAsync(10);
    }
    expect(writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(180);
    await settle();
    expect(writes).toHaveLength(1);
    expect(writes[0]!.settings).toMatchObject({ revision: 4, general: { soundVolume: 9 } });
    expect(backend.callsOf('emit_settings_changed').map((c) => (c.args.payload as AppSettings).revision)).toEqual([4]);
    expect(a.state().settings.revision).toBe(4);
  });

  it('writes a pending change at once when flushed, and only once', async () => {
    store((s) => void (s.revision = 3));
    const a = await openWindow('chat-1');
    a.update((s) => void (s.general.soundVolume = 15));
    await a.settings.flushSettings();
    expect(writes.map((w) => w.settings.revision)).toEqual([4]);
    await vi.advanceTimersByTimeAsync(500);
    await a.settings.flushSettings();
    await settle();
    expect(writes).toHaveLength(1);
    expect(backend.callsOf('emit_settings_changed')).toHaveLength(1);
  });

  it('writes nothing while the settings failed to load, and says saving is paused', async () => {
    backend.failStore('get', 'disk gone', { times: 1 });
    const a = await openWindow('chat-1');
    expect(a.state()).toMatchObject({ loadStatus: 'error', loadError: 'disk gone' });
    a.update((s) => void (s.general.alwaysOnTop = false));
    await vi.advanceTimersByTimeAsync(180);
    await settle();
    expect(writes).toHaveLength(0);
    expect(noticeText(a, 'settings-save-failed')).toBe(EN.settingsSavePaused);
    expect(backend.callsOf('emit_settings_changed')).toHaveLength(0);
  });

  // The failure notice promises the change is kept for the next save: a later change, the flush
  // of a closing panel or window, or, when the disk may take it later, a new attempt by itself
  // after a growing pause.
  it.each<[string, (a: Win) => Promise<void>, Partial<AppSettings['general']>, string?]>([
    [
      'with the next change',
      async (a) => {
        a.update((s) => void (s.general.soundVolume = 10));
        await vi.advanceTimersByTimeAsync(180);
        await settle();
      },
      { alwaysOnTop: false, soundVolume: 10 },
    ],
    ['when flushed', (a) => a.settings.flushSettings(), { alwaysOnTop: false }],
    [
      'by itself, 1 s, 2 s and 4 s later, while the disk refuses it for now, told once',
      async (a) => {
        a.notices.dismiss('settings-save-failed');
        const seen: [number, string | undefined][] = [];
        for (const pause of [RETRY_FIRST_MS - 1, 1, 2 * RETRY_FIRST_MS - 1, 1, 4 * RETRY_FIRST_MS - 1, 1]) {
          await vi.advanceTimersByTimeAsync(pause);
          await settle();
          seen.push([writes.length, noticeText(a, 'settings-save-failed')]);
        }
        expect(seen).toEqual([1, 2, 2, 3, 3, 4].map((attempts) => [attempts, undefined]));
      },
      { alwaysOnTop: false },
      REFUSAL_RETRY_LATER,
    ],
  ])('keeps a change whose write failed and saves it %s', async (_name, retry, general, code) => {
    store();
    const a = await openWindow('chat-1');
    backend.failStore('save', 'disk full', { times: code ? 3 : 1, code });
    a.update((s) => void (s.general.alwaysOnTop = false));
    await vi.advanceTimersByTimeAsync(180);
    await settle();
    expect(noticeText(a, 'settings-save-failed')).toBe(EN.settingsSaveFailed);
    expect(a.state().settings.general.alwaysOnTop).toBe(false);
    expect(backend.callsOf('emit_settings_changed')).toHaveLength(0);

    await retry(a);
    expect(backend.savedStores.get('settings.json')!.settings).toMatchObject({ revision: 1, general });
    expect(backend.callsOf('emit_settings_changed')).toHaveLength(1);
    expect(noticeText(a, 'settings-save-failed')).toBeUndefined();
    await a.settings.flushSettings();
    expect(backend.callsOf('emit_settings_changed')).toHaveLength(1);
  });

  it.each([
    ['a smaller service limit lowers the size, in whole MiB', 10.5 * 1_048_576, 25, 10],
    ['a limit under one MiB gives one', 100 * 1024, 25, 1],
    ['a larger limit changes nothing', 50 * 1_048_576, 25, 25],
    ['no limit changes nothing', null, 40, 40],
  ])('%s', async (_name, limit, stored, expected) => {
    store((s) => void (s.advanced.maxFileSizeMb = stored));
    const a = await openWindow('chat-1');
    a.settings.setServiceMaxFileBytes(() => limit);
    a.update((s) => void (s.general.soundVolume = 1));
    expect(a.state().settings.advanced.maxFileSizeMb).toBe(expected);
  });
});

describe('two windows', () => {
  async function saveIn(win: Win, patch: (s: AppSettings) => void) {
    win.update(patch);
    await vi.advanceTimersByTimeAsync(180);
    await settle();
  }

  it("take each other's saves and each skips only its own echo", async () => {
    store();
    const a = await openWindow('chat-1');
    const b = await openWindow('chat-2');
    await saveIn(a, (s) => void (s.general.alwaysOnTop = false));
    expect(b.state().settings).toMatchObject({ revision: 1, general: { alwaysOnTop: false } });
    await saveIn(b, (s) => void (s.general.soundVolume = 5));
    for (const win of [a, b]) {
      expect(win.state().settings).toMatchObject({ revision: 2, general: { alwaysOnTop: false, soundVolume: 5 } });
      expect(win.state().skipOwnEcho).toBe(false);
    }
  });

  it('ignore a broadcast with a lower revision and take one with an equal revision', async () => {
    store((s) => void (s.revision = 2));
    const b = await openWindow('chat-2');
    const payload = (revision: number, volume: number) => ({ ...structuredClone(DEFAULT_SETTINGS), revision, general: { ...DEFAULT_SETTINGS.general, soundVolume: volume } });
    backend.emitAll('settings-changed', payload(1, 11));
    backend.emitAll('settings-changed', 'not settings');
    expect(b.state().settings.general.soundVolume).toBe(60);
    backend.emitAll('settings-changed', payload(2, 22));
    expect(b.state().settings.general.soundVolume).toBe(22);
  });

  it('still take the next broadcast after their own was refused', async () => {
    store();
    const a = await openWindow('chat-1');
    const b = await openWindow('chat-2');
    // More than the back-end lets through in one broadcast.
    await saveIn(a, (s) => void (s.prompts.systemPrompt = 'x'.repeat(600_000)));
    expect(writes.filter((w) => w.label === 'chat-1')).toHaveLength(1);
    expect(b.state().settings.prompts.systemPrompt).toBe('');
    expect(a.state().skipOwnEcho).toBe(false);

    await saveIn(b, (s) => void (s.general.soundVolume = 5));
    expect(a.state().settings.general.soundVolume).toBe(5);
  });
});

describe('the colour cache', () => {
  // [case, arrangement, refreshes once loaded, notice, refreshes after the colours changed]
  it.each([
    ['is refreshed at idle once the settings and colours are known, and only once', () => {}, 1, undefined, 1],
    ['is not refreshed after a failed load', () => backend.failStore('get', 'disk gone', { times: 1 }), 0, undefined, 0],
    ['waits for colours the start-up request did not bring', () => backend.fail('get_system_colors', 'no colours'), 0, undefined, 1],
    ['reports a failed refresh', () => backend.fail('refresh_system_colors_cache', 'registry locked'), 1, EN.systemColorsSaveFailed, 1],
  ])('%s', async (_name, arrange, calls, notice, callsAfterChange) => {
    store();
    backend.answer('get_system_colors', { accent: '#0078D4', colorPrevalence: false, appsUseLightTheme: true, highContrast: false });
    arrange();
    const a = await openWindow('chat-1');
    await settle();
    expect(backend.callsOf('refresh_system_colors_cache')).toHaveLength(calls);
    expect(noticeText(a, 'system-colors-cache-failed')).toBe(notice);
    backend.emitAll('system-colors-changed', { accent: '#FF0000', colorPrevalence: true, appsUseLightTheme: false, highContrast: false });
    await settle();
    expect(backend.callsOf('refresh_system_colors_cache')).toHaveLength(callsAfterChange);
  });
});
