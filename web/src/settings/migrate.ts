// The flat settings of the earliest format, turned into a version-7 object with one own provider.
import { presetById, presetName } from '../engine/catalog';
import { detectPresetId, trimBaseUrl } from '../engine/providers';
import {
  defaultSettings,
  freshSettings,
  KEY_NOT_MOVED_NOTICE,
  LEGACY_PROVIDER_ID,
  WEB_SEARCH_PRESERVED_NOTICE,
  type AppSettings,
} from './defaults';
import { moveLegacyKey, readLegacyKey } from './legacyKey';
import { isObject, normalizeSettings } from './normalize';

const LEGACY_MODEL = 'gpt-4o-mini';

const textOr = (value: unknown, fallback: string) =>
  typeof value === 'string' && value.trim() !== '' ? value : fallback;

export async function migrateLegacySettings(raw: unknown): Promise<AppSettings> {
  const input = isObject(raw) ? raw : {};
  const legacyKey = await readLegacyKey();
  if (Object.keys(input).length === 0 && legacyKey === null) return freshSettings();

  const baseUrl = trimBaseUrl(textOr(input.baseUrl, presetById('openai').baseUrl));
  const model = textOr(input.model, LEGACY_MODEL);
  const preset = detectPresetId(baseUrl);

  const built = defaultSettings();
  built.modelSource = 'byok';
  built.providers = [
    {
      id: LEGACY_PROVIDER_ID,
      preset,
      name: presetName(preset),
      baseUrl,
      enabled: true,
      keyPresent: legacyKey !== null,
      cachedModels: [model],
    },
  ];
  built.modelSlots = {
    quick: { id: 'quick', provider: LEGACY_PROVIDER_ID, model, reasoningEffort: textOr(input.reasoningEffort, 'low') },
    deep: { id: 'deep', provider: LEGACY_PROVIDER_ID, model, reasoningEffort: 'high' },
  };
  if (typeof input.alwaysOnTop === 'boolean') built.general.alwaysOnTop = input.alwaysOnTop;
  const shortcuts = built.shortcuts;
  shortcuts.context = { accelerator: textOr(input.shortcut, shortcuts.context.accelerator), enabled: true };
  shortcuts.blank = { accelerator: textOr(input.blankChatShortcut, shortcuts.blank.accelerator), enabled: true };
  shortcuts.focusLast = { accelerator: textOr(input.resumeShortcut, shortcuts.focusLast.accelerator), enabled: true };
  if (typeof input.systemPrompt === 'string') built.prompts.systemPrompt = input.systemPrompt;
  if (typeof input.saveSessions === 'boolean') built.history.saveSessions = input.saveSessions;
  const webSearch = input.webSearchEnabled === true;
  built.webSearch = { ...built.webSearch, enabled: webSearch, source: webSearch ? 'builtin' : 'off' };
  if (webSearch) built.migrationNotices = [WEB_SEARCH_PRESERVED_NOTICE];

  const settings = normalizeSettings(built);
  if (legacyKey !== null && !(await moveLegacyKey(legacyKey))) settings.migrationNotices.push(KEY_NOT_MOVED_NOTICE);
  return settings;
}
