import { afterEach, expect, it } from 'vitest';
import { setHost } from '../bridge';
import { FakeBackend } from '../fake/fakeBackend';
import { DEFAULT_SETTINGS, resetSettingsStoreForTests } from '../settings';
import { getStartupData, preloadStartupData, resetStartupDataForTests } from './startupData';

afterEach(() => {
  setHost(null);
  resetStartupDataForTests();
  resetSettingsStoreForTests();
});

it('starts the three loads once per page and turns failures into their fallbacks', async () => {
  const backend = new FakeBackend();
  backend.failStore('get', 'store unreadable', { path: 'settings.json' });
  backend.fail('platform_capabilities', 'no report').fail('get_system_colors', 'no colours');
  setHost(backend.host('chat-1'));
  const first = preloadStartupData();
  expect(getStartupData()).toBe(first);
  const settings = await first.settings;
  expect(settings).toMatchObject({ status: 'error', rawBackupAvailable: false, error: 'store unreadable' });
  expect(settings.settings.general).toEqual(DEFAULT_SETTINGS.general);
  expect(await first.capabilities).toBeNull();
  expect(await first.colors).toBeNull();
  expect(backend.callsOf('platform_capabilities')).toHaveLength(1);
});

it('writes fresh settings on a first start', async () => {
  const backend = new FakeBackend();
  setHost(backend.host('main'));
  const { settings } = preloadStartupData();
  expect((await settings).status).toBe('first-run');
  expect(backend.savedStores.get('settings.json')!.settings).toMatchObject({ version: 7, revision: 0 });
});
