import appCommandsSource from '../../../src/app/commands/app_commands.cpp?raw';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setHost } from '../bridge';
import { FakeBackend, type CallContext } from '../fake/fakeBackend';
import { SETTINGS_GROUPS } from '../fake/settingsBroadcast';
import {
  DEFAULT_PROMPT_CHIP_PROMPTS,
  DEFAULT_SETTINGS,
  KEY_NOT_MOVED_NOTICE,
  LEGACY_SLOT_NOTICE,
  loadSettings,
  normalizeSettings,
  platformDefaults,
  resetSettingsStoreForTests,
  restoreSettingsBackup,
  SETTINGS_RESET_NOTICE,
  WEB_SEARCH_PRESERVED_NOTICE,
  type AppSettings,
  type LoadResult,
} from '.';

let backend: FakeBackend;

/** The credential store behind the key commands; `damage` makes the next provider-key write arrive cut short. */
function credentials(legacyKey: string | null = null) {
  const keys = new Map<string, string>();
  if (legacyKey !== null) keys.set('api-key', legacyKey);
  const state = { keys, damage: 0 };
  const get = (user: string) => keys.get(user) ?? null;
  const set = (user: string, value: string) => (value === '' ? keys.delete(user) : keys.set(user, value), null);
  backend
    .answer('get_api_key', () => get('api-key'))
    .answer('set_api_key', ({ args }: CallContext) => set('api-key', args.value as string))
    .answer('get_provider_api_key', ({ args }: CallContext) => get(`provider:${args.providerId}`))
    .answer('set_provider_api_key', ({ args }: CallContext) => {
      const value = args.value as string;
      return set(`provider:${args.providerId}`, state.damage-- > 0 ? value.slice(0, -1) : value);
    })
    .answer('delete_provider_api_key', ({ args }: CallContext) => (keys.delete(`provider:${args.providerId}`), null));
  return state;
}

const file = () => backend.storeFile('settings.json');
const saved = () => backend.savedStores.get('settings.json') ?? {};

async function loadFresh(): Promise<LoadResult> {
  resetSettingsStoreForTests();
  return loadSettings();
}

beforeEach(() => {
  backend = new FakeBackend();
  setHost(backend.host('chat-1'));
  resetSettingsStoreForTests();
});

afterEach(() => {
  setHost(null);
  vi.restoreAllMocks();
});

// A window whose platform defaults differ from the built-in ones, so a fallback shows which it came from.
const PLATFORM = platformDefaults({
  defaultShortcuts: { context: 'CmdOrCtrl+Shift+1', focusLast: 'CmdOrCtrl+Shift+2', blank: 'CmdOrCtrl+Shift+3' },
  primaryModifier: 'ctrl',
  screenshotMethodDefault: 'system',
  fileSelectionMethodDefault: 'shell',
});

const v7 = (patch: Record<string, unknown> = {}) => ({ ...structuredClone(DEFAULT_SETTINGS), ...patch });
const chips = (patch: Record<string, unknown>) => ({ ...DEFAULT_SETTINGS.shortcuts, chips: { ...DEFAULT_SETTINGS.shortcuts.chips, ...patch } });

// [case, stored "settings", check of: what the load gives, that normalised once more with the window's
//  platform defaults (as the window does), and the stored value normalised with them directly]
const LOADS: [string, unknown, (r: LoadResult, s: AppSettings, direct: AppSettings) => void][] = [
  [
    'an empty store is a first run in the system language',
    undefined,
    (r) => {
      expect(r).toMatchObject({ status: 'first-run', rawBackupAvailable: false });
      expect(r.settings).toEqual({ ...DEFAULT_SETTINGS, general: { ...DEFAULT_SETTINGS.general, language: 'de' } });
      expect(saved().settings).toEqual(r.settings);
    },
  ],
  [
    'a flat object without a version is backed up and migrated without a notice',
    { theme: 'dark' },
    (r) => {
      expect(r).toMatchObject({ status: 'loaded', rawBackupAvailable: false });
      expect(saved()['settings.backup']).toEqual({ theme: 'dark' });
      expect(saved().settings).toEqual(r.settings);
      expect(r.settings.modelSource).toBe('byok');
      expect(r.settings.providers).toEqual([
        {
          id: 'provider-primary',
          preset: 'openai',
          name: 'OpenAI',
          baseUrl: 'https://api.openai.com/v1',
          enabled: true,
          keyPresent: false,
          cachedModels: ['gpt-4o-mini'],
        },
      ]);
      expect(r.settings.modelSlots).toEqual({
        quick: { id: 'quick', provider: 'provider-primary', model: 'gpt-4o-mini', reasoningEffort: 'low' },
        deep: { id: 'deep', provider: 'provider-primary', model: 'gpt-4o-mini', reasoningEffort: 'high' },
      });
      expect(r.settings.migrationNotices).toEqual([]);
    },
  ],
  [
    'the earliest format keeps its fields',
    {
      baseUrl: 'https://api.groq.com/openai/v1/',
      model: 'llama',
      reasoningEffort: 'medium',
      alwaysOnTop: false,
      shortcut: 'Alt+Q',
      systemPrompt: 'Be brief.',
      saveSessions: false,
      webSearchEnabled: true,
    },
    (r) => {
      expect(r.settings.providers[0]).toMatchObject({ preset: 'groq', name: 'Groq', baseUrl: 'https://api.groq.com/openai/v1' });
      expect(r.settings.modelSlots.quick).toMatchObject({ model: 'llama', reasoningEffort: 'medium' });
      expect(r.settings.general.alwaysOnTop).toBe(false);
      expect(r.settings.shortcuts.context).toEqual({ accelerator: 'Alt+Q', enabled: true });
      expect(r.settings.prompts.systemPrompt).toBe('Be brief.');
      expect(r.settings.history.saveSessions).toBe(false);
      expect(r.settings.webSearch).toMatchObject({ enabled: true, source: 'builtin' });
      expect(r.settings.migrationNotices).toEqual([WEB_SEARCH_PRESERVED_NOTICE]);
    },
  ],
  [
    'version 1 puts the reset notice first and offers the backup',
    { version: 1, webSearchEnabled: true },
    (r) => {
      expect(r).toMatchObject({ status: 'loaded', rawBackupAvailable: true });
      expect(r.settings.migrationNotices).toEqual([SETTINGS_RESET_NOTICE, WEB_SEARCH_PRESERVED_NOTICE]);
      expect(saved()['settings.backup']).toEqual({ version: 1, webSearchEnabled: true });
    },
  ],
  [
    'version 5 with one managed and one own slot parks the own one and adds the German notice once',
    {
      version: 5,
      modelSource: 'ruvadi',
      providers: [{ id: 'p1', preset: 'custom', name: 'Mine', baseUrl: 'http://localhost:8080/v1' }],
      modelSlots: {
        fast: { providerId: 'ruvadi', model: 'vx-quick', allowWebSearch: false },
        strong: { provider: ' p1 ', model: ' big ', reasoningEffort: 'medium', allowWebSearch: true },
      },
      service: { baseUrl: 'https://staging.example' },
    },
    (r, s) => {
      expect(s.modelSource).toBe('ruvadi');
      expect(s.modelSlots.deep).toEqual({ id: 'deep', provider: 'ruvadi', model: 'vx-deep', reasoningEffort: 'medium' });
      expect(s.parkedSlots.byok.deep).toEqual({ provider: 'p1', model: 'big', reasoningEffort: 'medium' });
      expect(s.migrationNotices).toEqual([LEGACY_SLOT_NOTICE]);
      expect(s.webSearch).toMatchObject({ source: 'managed', enabled: true, disableForFast: true });
      expect(s.service.baseUrl).toBe('https://staging.example');
      expect(s.providers[0]).toMatchObject({ enabled: true, keyPresent: false, cachedModels: [] });
      expect([s.onboardingCompleted, s.readyNoticeShown]).toEqual([true, true]);
      expect(r.rawBackupAvailable).toBe(false);
    },
  ],
  [
    'version 5 on own providers only becomes byok, keeping its slots',
    {
      version: 5,
      modelSource: 'ruvadi',
      providers: [{ id: 'p1' }, { id: 'p2' }],
      modelSlots: { quick: { provider: 'p1', model: 'a' }, deep: { provider: 'p2', model: 'b' } },
      webSearch: { source: 'managed' },
      parkedWebSearch: { byok: { source: 'exa' } },
    },
    (_r, s) => {
      expect(s.modelSource).toBe('byok');
      expect([s.modelSlots.quick.provider, s.modelSlots.deep.provider]).toEqual(['p1', 'p2']);
      expect(s.webSearch.source).toBe('exa');
      expect(s.migrationNotices).toEqual([]);
    },
  ],
  [
    'retention 90 becomes 60',
    v7({ history: { saveSessions: 'yes', retentionDays: 90 } }),
    (_r, s) => expect(s.history).toEqual({ saveSessions: true, retentionDays: 60 }),
  ],
  ['retention 14 becomes 30', v7({ history: { retentionDays: 14 } }), (_r, s) => expect(s.history.retentionDays).toBe(30)],
  [
    'an earlier chip prompt with spaces around it becomes the current default; an own prompt stays',
    v7({
      promptChips: [
        { id: 'summarize', prompt: '  Summarize this clearly and concisely, keeping only the key information and conclusions. Preserve important facts, names, numbers, and technical terms.\n' },
        { id: 'fix', prompt: 'Only commas.', enabled: false, label: '  Commas ' },
        { id: 'other', prompt: 'x' },
        'not a chip',
      ],
    }),
    (_r, s) =>
      expect(s.promptChips).toEqual([
        { id: 'improve', enabled: true, prompt: DEFAULT_PROMPT_CHIP_PROMPTS.improve },
        { id: 'fix', enabled: false, prompt: 'Only commas.', label: 'Commas' },
        { id: 'explain', enabled: true, prompt: DEFAULT_PROMPT_CHIP_PROMPTS.explain },
        { id: 'summarize', enabled: true, prompt: DEFAULT_PROMPT_CHIP_PROMPTS.summarize },
      ]),
  ],
  [
    'an earlier improve accelerator on a chip not explicitly enabled becomes the default',
    v7({ shortcuts: chips({ improve: { accelerator: 'CmdOrCtrl+1' }, fix: { accelerator: 'Alt+Dead', enabled: true } }) }),
    (_r, s) => {
      expect(s.shortcuts.chips.improve).toEqual({ accelerator: 'Alt+3', enabled: true });
      expect(s.shortcuts.chips.fix).toEqual({ accelerator: 'Alt+4', enabled: true });
    },
  ],
  [
    'an earlier improve accelerator on an explicitly enabled chip stays, trimmed',
    v7({ shortcuts: chips({ improve: { accelerator: ' CmdOrCtrl+1 ', enabled: true, warning: 'busy' } }) }),
    (_r, s) => expect(s.shortcuts.chips.improve).toEqual({ accelerator: 'CmdOrCtrl+1', enabled: true, warning: 'busy' }),
  ],
  [
    'a main accelerator without a main key becomes the platform default',
    v7({
      shortcuts: { ...DEFAULT_SETTINGS.shortcuts, context: { accelerator: 'Ctrl', enabled: false, warning: 'taken' }, blank: 'x' },
    }),
    (_r, s, direct) => {
      expect(direct.shortcuts.context).toEqual({ accelerator: 'CmdOrCtrl+Shift+1', enabled: false, warning: 'taken' });
      expect(direct.shortcuts.blank).toEqual({ accelerator: 'CmdOrCtrl+Shift+3', enabled: true });
      expect(direct.shortcuts.focusLast.accelerator).toBe('Alt+Shift+1');
      // Loading alone knows no platform: the built-in default, which a window keeps as a valid accelerator.
      expect(s.shortcuts.context.accelerator).toBe('Alt+1');
    },
  ],
  [
    'a main accelerator with an empty part stays as stored',
    v7({ shortcuts: { ...DEFAULT_SETTINGS.shortcuts, context: { accelerator: 'Ctrl++K', enabled: true } } }),
    (_r, s, direct) => {
      expect(s.shortcuts.context.accelerator).toBe('Ctrl++K');
      expect(direct.shortcuts.context.accelerator).toBe('Ctrl++K');
    },
  ],
  [
    'out-of-range fields fall back, the fixed ones are fixed and unknown groups go',
    v7({
      general: { soundStyle: 'ui', soundVolume: 140.4, responseLength: 'long', sendMode: 'ctrl', theme: 'dark', extra: 1 },
      advanced: { screenshotMethod: 'auto', fileSelectionMethod: 'floppy', insertMethod: 'telepathy', generateTitles: false, pasteThreshold: 500 },
      prompts: { systemPrompt: ' Be concise and direct. Answer only what was asked. ' },
      revision: Number.NaN,
      unknownGroup: { a: 1 },
    }),
    (_r, s) => {
      expect(s.general).toEqual({ ...DEFAULT_SETTINGS.general, soundStyle: 'clean', soundVolume: 100, theme: 'dark' });
      expect(s.advanced).toEqual({ ...DEFAULT_SETTINGS.advanced, screenshotMethod: 'system', pasteThreshold: 500 });
      expect(s.prompts.systemPrompt).toBe('');
      expect(s.revision).toBe(0);
    },
  ],
];

describe('loading', () => {
  beforeEach(() => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('de-DE');
    credentials();
  });

  it.each(LOADS)('%s', async (_name, stored, check) => {
    if (stored !== undefined) file().set('settings', structuredClone(stored));
    const result = await loadSettings();
    check(result, normalizeSettings(result.settings, PLATFORM), normalizeSettings(stored, PLATFORM));
  });

  it.each(LOADS)('normalising is idempotent and keeps to the broadcast groups: %s', async (_name, stored) => {
    if (stored !== undefined) file().set('settings', structuredClone(stored));
    for (const once of [normalizeSettings((await loadSettings()).settings, PLATFORM), normalizeSettings(stored, PLATFORM)]) {
      expect(normalizeSettings(once, PLATFORM)).toEqual(once);
      expect(Object.keys(once).sort()).toEqual([...SETTINGS_GROUPS].sort());
    }
  });

  it.each([
    ['an unreadable store', () => backend.failStore('get', 'disk gone', { path: 'settings.json', times: 1 }), 'disk gone'],
    ['a stored value that is not an object', () => file().set('settings', [1, 2]), 'Stored settings are not a valid object.'],
  ])('%s is an error with the defaults in memory and the backup offered', async (_name, arrange, error) => {
    file().set('settings.backup', { theme: 'dark' });
    arrange();
    const result = await loadSettings();
    expect(result).toEqual({ settings: DEFAULT_SETTINGS, status: 'error', rawBackupAvailable: true, error });
    expect(backend.savedStores.has('settings.json')).toBe(false);
  });

  it('writes the backup and the migrated settings with one save', async () => {
    const host = backend.host('chat-1');
    const load = host.store.load;
    const saves: Record<string, unknown>[] = [];
    host.store = {
      load: async (path, options) => {
        const store = await load(path, options);
        const save = async () => {
          await store.save();
          saves.push(saved());
        };
        return Object.assign(Object.create(store) as typeof store, { save });
      },
    };
    setHost(host);
    file().set('settings', { version: 'x' });
    await loadSettings();
    expect(saves).toHaveLength(1);
    expect(saves[0]!['settings.backup']).toEqual({ version: 'x' });
    expect((saves[0]!.settings as AppSettings).migrationNotices).toEqual([SETTINGS_RESET_NOTICE]);
  });
});

describe('platform defaults', () => {
  it.each([
    ['no report', null, { context: 'Alt+1', primaryModifier: 'ctrl', screenshotMethod: 'system', fileSelectionMethod: 'clipboard' }],
    [
      'the report not yet determined',
      { defaultShortcuts: { context: '', focusLast: '', blank: '' }, primaryModifier: 'ctrl', screenshotMethodDefault: 'system', fileSelectionMethodDefault: 'clipboard' },
      { context: 'Alt+1', primaryModifier: 'ctrl', screenshotMethod: 'system', fileSelectionMethod: 'clipboard' },
    ],
    [
      'a full report',
      { defaultShortcuts: { context: 'Super+1', focusLast: 'Super+2', blank: 'Super+3' }, primaryModifier: 'meta', screenshotMethodDefault: 'overlay', fileSelectionMethodDefault: 'shell' },
      { context: 'Super+1', primaryModifier: 'meta', screenshotMethod: 'overlay', fileSelectionMethod: 'shell' },
    ],
  ])('%s', (_name, caps, expected) => {
    const { shortcuts, ...rest } = platformDefaults(caps);
    expect({ context: shortcuts.context, ...rest }).toEqual(expected);
  });

  it('replace the Alt defaults where the primary modifier is meta, and switch shell to clipboard where that is the default', () => {
    const platform = platformDefaults({
      defaultShortcuts: { context: 'Super+1', focusLast: 'Super+2', blank: 'Super+3' },
      primaryModifier: 'meta',
      screenshotMethodDefault: 'overlay',
      fileSelectionMethodDefault: 'clipboard',
    });
    const stored = v7({
      shortcuts: { ...DEFAULT_SETTINGS.shortcuts, blank: { accelerator: 'Alt+B', enabled: true } },
      advanced: { ...DEFAULT_SETTINGS.advanced, screenshotMethod: 'auto', fileSelectionMethod: 'shell' },
    });
    const s = normalizeSettings(stored, platform);
    expect([s.shortcuts.context.accelerator, s.shortcuts.focusLast.accelerator, s.shortcuts.blank.accelerator]).toEqual(['Super+1', 'Super+2', 'Alt+B']);
    expect([s.advanced.screenshotMethod, s.advanced.fileSelectionMethod]).toEqual(['auto', 'clipboard']);
  });
});

describe('the legacy key', () => {
  it('is moved at migration and then cleared', async () => {
    const vault = credentials('sk-legacy');
    file().set('settings', { model: 'gpt-4o' });
    const { settings } = await loadSettings();
    expect(vault.keys).toEqual(new Map([['provider:provider-primary', 'sk-legacy']]));
    expect(settings.providers[0]!.keyPresent).toBe(true);
    expect(settings.migrationNotices).toEqual([]);
  });

  it('stays after a read-back mismatch, with the notice, and moves at the next load', async () => {
    const vault = credentials('sk-legacy');
    vault.damage = 1;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    file().set('settings', { model: 'gpt-4o' });
    const first = await loadSettings();
    expect(first.settings.migrationNotices).toEqual([KEY_NOT_MOVED_NOTICE]);
    expect(vault.keys).toEqual(new Map([['api-key', 'sk-legacy']]));
    expect(warn).toHaveBeenCalledWith(expect.any(String), 'Provider key read-back did not match.');
    expect(JSON.stringify(warn.mock.calls)).not.toContain('sk-legac');

    const second = await loadFresh();
    expect(second.settings.migrationNotices).toEqual([]);
    expect((saved().settings as AppSettings).migrationNotices).toEqual([]);
    expect(vault.keys).toEqual(new Map([['provider:provider-primary', 'sk-legacy']]));
  });

  it('marks the provider as having a key when one is stored for it', async () => {
    const vault = credentials();
    vault.keys.set('provider:provider-primary', 'sk-own');
    file().set('settings', v7({ providers: [{ id: 'provider-primary', keyPresent: false }] }));
    const { settings } = await loadSettings();
    expect(settings.providers[0]!.keyPresent).toBe(true);
    expect((saved().settings as AppSettings).providers[0]!.keyPresent).toBe(true);
    expect(vault.keys.get('provider:provider-primary')).toBe('sk-own');
  });
});

describe('restoring the backup', () => {
  beforeEach(() => void credentials());

  it.each([
    ['a current-shape backup is normalised', v7({ revision: 4, history: { retentionDays: 90 } }), (s: AppSettings) => expect(s.history.retentionDays).toBe(60), 5],
    ['an earlier-format backup is migrated', { model: 'm' }, (s: AppSettings) => expect(s.modelSlots.quick.model).toBe('m'), 1],
    ['no backup gives fresh settings', undefined, (s: AppSettings) => expect(s.providers).toEqual([]), 1],
  ])('%s and saved with the next revision', async (_name, backup, check, revision) => {
    if (backup !== undefined) file().set('settings.backup', backup);
    const restored = await restoreSettingsBackup();
    check(restored);
    expect(restored.revision).toBe(revision);
    expect(saved().settings).toEqual(restored);
  });
});

it('has exactly the top-level groups that the back-end broadcasts', () => {
  const list = /kSettingsGroups\s*=\s*\{([^}]*)\}/.exec(appCommandsSource)?.[1];
  expect(list, 'kSettingsGroups in app_commands.cpp').toBeDefined();
  const groups = [...list!.matchAll(/"([^"]+)"/g)].map((m) => m[1]);
  expect([...SETTINGS_GROUPS].sort()).toEqual([...groups].sort());
  expect(Object.keys(normalizeSettings({})).sort()).toEqual([...groups].sort());
});
