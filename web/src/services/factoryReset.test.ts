import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setHost } from '../bridge';
import { FakeBackend, type CallContext } from '../fake/fakeBackend';
import { DEFAULT_SETTINGS, resetSettingsStoreForTests, type AppSettings } from '../settings';
import { resetStorageForTests, storageGet, storageSet } from '../shell/storage';
import { factoryReset, followFactoryReset, setPageReloadForTests, takeResetFollowerMark } from './factoryReset';

let backend: FakeBackend;
let reloads: (string | null)[];
let sessions: string[];

function settingsWith(providers: string[]): AppSettings {
  const settings = structuredClone(DEFAULT_SETTINGS);
  settings.onboardingCompleted = true;
  settings.revision = 9;
  settings.providers = providers.map((id) => ({ ...structuredClone(DEFAULT_SETTINGS.providers[0] ?? {}), id }) as AppSettings['providers'][number]);
  return settings;
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  resetStorageForTests();
  resetSettingsStoreForTests();
  reloads = [];
  setPageReloadForTests((url) => reloads.push(url));
  backend = new FakeBackend();
  sessions = Array.from({ length: 120 }, (_, i) => `session-${i}`);
  backend.answer('delete_all_sessions', () => {
    const deleted = sessions.length;
    sessions = [];
    return deleted;
  });
  setHost(backend.host('chat-1'));
  window.history.replaceState(null, '', '/index.html?capture=1&mode=settings&startup_ms=42&lang=x');
  storageSet('ruva-di.retention-nudges.v1', '{}');
  storageSet('ruva-di.taskbar-pin.v1', '{}');
  storageSet('vexo.updates.last-auto-check', '5');
});

afterEach(() => {
  setHost(null);
  setPageReloadForTests(null);
  vi.restoreAllMocks();
});

describe('factory reset', () => {
  it('signs out, deletes every key and all 120 sessions in one store step, saves fresh settings, and reloads without the start parameters', async () => {
    await factoryReset(settingsWith(['p1', 'p2']));
    expect(backend.callsOf('delete_auth_session')).toHaveLength(1);
    expect(backend.callsOf('delete_provider_api_key').map((c) => c.args.providerId)).toEqual(['p1', 'p2']);
    expect(backend.callsOf('set_api_key').map((c) => c.args)).toEqual([{ value: '' }]);
    expect(backend.callsOf('delete_search_api_key').map((c) => c.args.sourceId)).toEqual(['exa', 'tavily', 'serper']);
    expect(backend.callsOf('delete_all_sessions')).toHaveLength(1);
    expect(backend.callsOf('list_sessions')).toHaveLength(0);
    expect(sessions).toEqual([]);
    const saved = backend.savedStores.get('settings.json')!.settings as AppSettings;
    expect([saved.onboardingCompleted, saved.readyNoticeShown, saved.providers]).toEqual([false, false, []]);
    expect([storageGet('ruva-di.retention-nudges.v1'), storageGet('ruva-di.taskbar-pin.v1'), storageGet('vexo.updates.last-auto-check')]).toEqual([null, null, '5']);
    expect(backend.callsOf('close_other_chat_windows')).toHaveLength(1);
    expect(reloads).toEqual([`${window.location.origin}/index.html?lang=x`]);
  });

  it('clears sessions, settings and page values when a provider key cannot be deleted, then reports it', async () => {
    backend.answer('delete_provider_api_key', ({ args }: CallContext) => {
      if (args.providerId === 'p2') throw new Error('credential store locked');
      return null;
    });
    backend.fail('delete_search_api_key', 'nope');
    await expect(factoryReset(settingsWith(['p1', 'p2']))).rejects.toThrow(
      'Factory reset could not remove credentials: API key of provider p2, search key exa, search key tavily, search key serper.',
    );
    expect(sessions).toEqual([]);
    expect((backend.savedStores.get('settings.json')!.settings as AppSettings).onboardingCompleted).toBe(false);
    expect(storageGet('ruva-di.retention-nudges.v1')).toBeNull();
    expect(backend.callsOf('close_other_chat_windows')).toHaveLength(0);
    expect(reloads).toEqual([]);
  });

  it('reloads a follower with the mark, which is removed when read; the initiator does not follow its own broadcast', async () => {
    await followFactoryReset();
    backend.emitAll('factory-reset');
    expect(reloads).toEqual([null]);
    expect(takeResetFollowerMark()).toBe(true);
    expect(takeResetFollowerMark()).toBe(false);

    reloads = [];
    await factoryReset(settingsWith([]));
    expect(reloads).toHaveLength(1);
    expect(reloads[0]).not.toBeNull();
    expect(sessionStorage.getItem('ruva-di.factory-reset-follower')).toBeNull();
  });
});
