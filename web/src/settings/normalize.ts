// Turns any stored, migrated or received object into a complete version-7 settings object.
// Every rule applies to every input, so normalising twice changes nothing.
import { CHIP_ORDER, type ChipId } from '../bridge';
import { isValidAccelerator } from '../keyboard/accelerators';
import {
  DEFAULT_PROMPT_CHIP_PROMPTS,
  DEFAULT_SETTINGS,
  EARLIER_CHIP_ACCELERATORS,
  EARLIER_CHIP_PROMPTS,
  EARLIER_SYSTEM_PROMPTS,
  FILE_SELECTION_METHODS,
  INSERT_METHODS,
  LEGACY_SLOT_NOTICE,
  MANAGED_PROVIDER,
  RESPONSE_LENGTHS,
  SCREENSHOT_METHODS,
  SOUND_STYLES,
  WEB_SEARCH_SOURCES,
  type AppSettings,
  type ModelSlot,
  type ModelSource,
  type ParkedSlot,
  type PlatformDefaults,
  type PromptChip,
  type ProviderEntry,
  type ShortcutEntry,
  type SlotId,
  type WebSearchSource,
} from './defaults';

type Obj = Record<string, unknown>;

export const isObject = (value: unknown): value is Obj =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const obj = (value: unknown): Obj => (isObject(value) ? value : {});
const str = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
const bool = (value: unknown): boolean | undefined => (typeof value === 'boolean' ? value : undefined);
const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';
const member = <T>(values: readonly T[], value: unknown): value is T => values.includes(value as T);
const clone = <T>(value: T): T => structuredClone(value);

const DEFAULT_LEVEL: Record<SlotId, string> = { quick: 'low', deep: 'high' };
const MANAGED_MODEL: Record<SlotId, string> = { quick: 'vx-quick', deep: 'vx-deep' };
const OWN_SEARCH_SOURCES: readonly WebSearchSource[] = ['off', 'builtin', 'exa', 'tavily', 'serper'];

/** A stored slot of any earlier version, read once. */
interface SlotInput {
  provider: string;
  managed: boolean;
  model: unknown;
  level: unknown;
}

function readSlot(slot: Obj): SlotInput {
  const provider = (str(slot.provider) ?? str(slot.providerId) ?? '').trim();
  return {
    provider,
    managed: provider === '' || provider === MANAGED_PROVIDER,
    model: slot.model,
    level: slot.reasoningEffort,
  };
}

const levelOf = (slot: SlotInput, id: SlotId) => (nonBlank(slot.level) ? slot.level : DEFAULT_LEVEL[id]);

function modelSourceOf(stored: unknown, legacy: boolean, quick: SlotInput, deep: SlotInput): ModelSource {
  const bothOwn = !quick.managed && !deep.managed;
  if (stored === 'byok') return 'byok';
  if (stored === 'ruvadi') return legacy && bothOwn ? 'byok' : 'ruvadi';
  return bothOwn ? 'byok' : 'ruvadi';
}

function parkedSlotsOf(input: Obj, mixed: boolean, slots: Record<SlotId, SlotInput>): AppSettings['parkedSlots'] {
  const stored = obj(input.parkedSlots);
  const parked = clone(DEFAULT_SETTINGS.parkedSlots);
  for (const source of ['ruvadi', 'byok'] as const) {
    const group = obj(stored[source]);
    for (const id of ['quick', 'deep'] as const) {
      parked[source][id] = { ...parked[source][id], ...obj(group[id]) } as ParkedSlot;
    }
  }
  if (mixed) {
    for (const id of ['quick', 'deep'] as const) {
      const slot = slots[id];
      if (slot.managed) continue;
      parked.byok[id] = {
        provider: slot.provider,
        model: (str(slot.model) ?? '').trim(),
        reasoningEffort: levelOf(slot, id),
      };
    }
  }
  return parked;
}

function modelSlotsOf(
  source: ModelSource,
  slots: Record<SlotId, SlotInput>,
  parked: AppSettings['parkedSlots'],
  providers: ProviderEntry[],
): AppSettings['modelSlots'] {
  const build = (id: SlotId): ModelSlot => {
    const slot = slots[id];
    const reasoningEffort = levelOf(slot, id);
    if (source === 'ruvadi') {
      const model = slot.managed && nonBlank(slot.model) ? slot.model : MANAGED_MODEL[id];
      return { id, provider: MANAGED_PROVIDER, model, reasoningEffort };
    }
    const parkedSlot = parked.byok[id];
    const ownProvider = slot.managed ? '' : slot.provider;
    const provider =
      ownProvider ||
      (nonBlank(parkedSlot.provider) ? parkedSlot.provider : '') ||
      (providers.find((p) => p.id !== MANAGED_PROVIDER)?.id ?? '');
    let model = nonBlank(slot.model) ? slot.model : '';
    if (model === '' && ownProvider === '' && nonBlank(parkedSlot.model)) model = parkedSlot.model;
    return { id, provider, model, reasoningEffort };
  };
  return { quick: build('quick'), deep: build('deep') };
}

function webSearchOf(input: Obj, source: ModelSource, parked: AppSettings['parkedWebSearch']): AppSettings['webSearch'] {
  const hasGroup = isObject(input.webSearch);
  const stored = obj(input.webSearch);
  const oldSlots = obj(input.modelSlots);
  const fast = obj(oldSlots.fast);
  const strong = obj(oldSlots.strong);

  let searchSource: WebSearchSource;
  if (source === 'ruvadi') {
    searchSource = stored.source === 'off' ? 'off' : 'managed';
  } else if (stored.source === 'managed') {
    searchSource = member(OWN_SEARCH_SOURCES, parked.byok.source) ? parked.byok.source : 'builtin';
  } else {
    searchSource = member(OWN_SEARCH_SOURCES, stored.source) ? stored.source : 'builtin';
  }

  const keyPresent = bool(stored.keyPresent) ?? false;
  let enabled = bool(stored.enabled);
  if (enabled === undefined) {
    if (fast.allowWebSearch === true || strong.allowWebSearch === true) enabled = true;
    else if (!hasGroup) enabled = DEFAULT_SETTINGS.webSearch.enabled;
    else enabled = searchSource !== 'off' && keyPresent;
  }
  let disableForFast = bool(stored.disableForFast);
  if (disableForFast === undefined) {
    disableForFast = typeof fast.allowWebSearch === 'boolean' ? !fast.allowWebSearch && strong.allowWebSearch === true : false;
  }
  return { ...DEFAULT_SETTINGS.webSearch, ...stored, source: searchSource, keyPresent, enabled, disableForFast };
}

function generalOf(input: Obj): AppSettings['general'] {
  const stored = obj(input.general);
  const general = clone(DEFAULT_SETTINGS.general);
  if (typeof stored.soundEnabled === 'boolean') general.soundEnabled = stored.soundEnabled;
  if (stored.soundStyle === 'ui') general.soundStyle = 'clean';
  else if (member(SOUND_STYLES, stored.soundStyle)) general.soundStyle = stored.soundStyle;
  if (typeof stored.soundVolume === 'number' && Number.isFinite(stored.soundVolume)) {
    general.soundVolume = Math.min(100, Math.max(0, Math.round(stored.soundVolume)));
  }
  for (const key of ['language', 'theme', 'accentSource', 'interfaceScale', 'keepRunningInTray', 'alwaysOnTop'] as const) {
    if (stored[key] !== undefined) (general as Obj)[key] = stored[key];
  }
  if (member(RESPONSE_LENGTHS, stored.responseLength)) general.responseLength = stored.responseLength;
  return general;
}

const EARLIER_MAIN_DEFAULTS = new Set(['Alt+1', 'Alt+2', 'Alt+Shift+1']);

function shortcutsOf(input: Obj, platform: PlatformDefaults | undefined): AppSettings['shortcuts'] {
  const stored = obj(input.shortcuts);
  const defaults = DEFAULT_SETTINGS.shortcuts;
  const mainEntry = (key: 'context' | 'blank' | 'focusLast'): ShortcutEntry => {
    const entry = obj(stored[key]);
    const fallback = platform?.shortcuts[key] ?? defaults[key].accelerator;
    let accelerator = nonBlank(entry.accelerator) && isValidAccelerator(entry.accelerator) ? entry.accelerator : fallback;
    // The Alt defaults collide with typing special characters where the primary modifier is Command.
    if (platform?.primaryModifier === 'meta' && EARLIER_MAIN_DEFAULTS.has(accelerator)) accelerator = fallback;
    const result: ShortcutEntry = { ...entry, accelerator, enabled: bool(entry.enabled) ?? true };
    if (typeof result.warning !== 'string') delete result.warning;
    return result;
  };
  const storedChips = obj(stored.chips);
  const chips = {} as Record<ChipId, ShortcutEntry>;
  for (const id of CHIP_ORDER) {
    const entry = obj(storedChips[id]);
    const fallback = defaults.chips[id];
    const accelerator = (str(entry.accelerator) ?? '').trim();
    const earlierDefault = accelerator === EARLIER_CHIP_ACCELERATORS[id] && entry.enabled !== true;
    const chip: ShortcutEntry = {
      ...fallback,
      ...entry,
      accelerator: isValidAccelerator(accelerator) && !earlierDefault ? accelerator : fallback.accelerator,
      enabled: bool(entry.enabled) ?? fallback.enabled,
    };
    if (typeof chip.warning !== 'string') delete chip.warning;
    chips[id] = chip;
  }
  return {
    ...stored,
    context: mainEntry('context'),
    blank: mainEntry('blank'),
    focusLast: mainEntry('focusLast'),
    toggleSlot: clone(defaults.toggleSlot),
    chips,
    captureScreenshot: bool(stored.captureScreenshot) ?? true,
    useSelectedText: bool(stored.useSelectedText) ?? true,
    useExplorerFiles: bool(stored.useExplorerFiles) ?? true,
  };
}

function providersOf(input: Obj): ProviderEntry[] {
  if (!Array.isArray(input.providers)) return [];
  return input.providers.filter(isObject).map(
    (entry) =>
      ({
        ...entry,
        enabled: true,
        keyPresent: bool(entry.keyPresent) ?? false,
        cachedModels: Array.isArray(entry.cachedModels) ? entry.cachedModels : [],
      }) as ProviderEntry,
  );
}

const matchesTrimmed = (value: string, texts: readonly string[]) => texts.includes(value.trim());

function promptChipsOf(input: Obj): PromptChip[] {
  const stored = Array.isArray(input.promptChips) ? input.promptChips.filter(isObject) : [];
  return CHIP_ORDER.map((id) => {
    const entry = stored.find((chip) => chip.id === id) ?? {};
    let prompt = str(entry.prompt) ?? DEFAULT_PROMPT_CHIP_PROMPTS[id];
    if (matchesTrimmed(prompt, EARLIER_CHIP_PROMPTS[id])) prompt = DEFAULT_PROMPT_CHIP_PROMPTS[id];
    const chip: PromptChip = { id, enabled: bool(entry.enabled) ?? true, prompt };
    if (nonBlank(entry.label)) chip.label = entry.label.trim();
    return chip;
  });
}

function advancedOf(input: Obj, platform: PlatformDefaults | undefined): AppSettings['advanced'] {
  const stored = obj(input.advanced);
  const screenshotDefault = platform?.screenshotMethod ?? 'system';
  const fileSelectionDefault = platform?.fileSelectionMethod ?? 'shell';
  let screenshotMethod = member(SCREENSHOT_METHODS, stored.screenshotMethod) ? stored.screenshotMethod : screenshotDefault;
  if (screenshotMethod === 'auto' && screenshotDefault === 'system') screenshotMethod = 'system';
  let fileSelectionMethod = member(FILE_SELECTION_METHODS, stored.fileSelectionMethod)
    ? stored.fileSelectionMethod
    : fileSelectionDefault;
  if (fileSelectionMethod === 'shell' && fileSelectionDefault === 'clipboard') fileSelectionMethod = 'clipboard';
  return {
    ...DEFAULT_SETTINGS.advanced,
    ...stored,
    adaptToContext: bool(stored.adaptToContext) ?? false,
    screenshotMethod,
    fileSelectionMethod,
    generateTitles: true,
    insertMethod: member(INSERT_METHODS, stored.insertMethod) ? stored.insertMethod : 'auto',
  };
}

function historyOf(input: Obj): AppSettings['history'] {
  const stored = obj(input.history);
  const days = stored.retentionDays;
  return {
    saveSessions: bool(stored.saveSessions) ?? true,
    retentionDays: days === 90 ? 60 : days === 7 || days === 30 || days === 60 || days === 'forever' ? days : 30,
  };
}

/**
 * A complete version-7 object from any input. `platform` is the window's platform defaults;
 * without them the defaults of the settings themselves apply.
 */
export function normalizeSettings(raw: unknown, platform?: PlatformDefaults): AppSettings {
  // Fields the rules do not mention are carried over; the copy keeps the result apart from the input.
  const input = clone(obj(raw));
  const version = input.version;
  const legacy = typeof version === 'number' && version < 6;
  const oldSlots = obj(input.modelSlots);
  const slots: Record<SlotId, SlotInput> = {
    quick: readSlot(obj(oldSlots.quick ?? oldSlots.fast)),
    deep: readSlot(obj(oldSlots.deep ?? oldSlots.strong)),
  };
  const sourceMissing = input.modelSource === undefined || input.modelSource === null;
  const mixed = (sourceMissing || legacy) && slots.quick.managed !== slots.deep.managed;
  const modelSource = modelSourceOf(input.modelSource, legacy, slots.quick, slots.deep);

  const providers = providersOf(input);
  const parkedSlots = parkedSlotsOf(input, mixed, slots);
  const storedParkedSearch = obj(input.parkedWebSearch);
  const parkedSource = (source: 'ruvadi' | 'byok'): WebSearchSource => {
    const stored = obj(storedParkedSearch[source]).source;
    return member(WEB_SEARCH_SOURCES, stored) ? stored : DEFAULT_SETTINGS.parkedWebSearch[source].source;
  };
  const parkedWebSearch: AppSettings['parkedWebSearch'] = {
    ruvadi: { source: parkedSource('ruvadi') },
    byok: { source: parkedSource('byok') },
  };

  const storedService = obj(input.service);
  const baseUrl = typeof version === 'number' && version >= 4 ? str(storedService.baseUrl) ?? '' : '';

  const storedPrompts = obj(input.prompts);
  let systemPrompt = str(storedPrompts.systemPrompt) ?? '';
  if (matchesTrimmed(systemPrompt, EARLIER_SYSTEM_PROMPTS)) systemPrompt = '';

  const migrationNotices = Array.isArray(input.migrationNotices)
    ? input.migrationNotices.filter((n): n is string => typeof n === 'string')
    : [];
  if (mixed && !migrationNotices.includes(LEGACY_SLOT_NOTICE)) migrationNotices.push(LEGACY_SLOT_NOTICE);

  const existingUser = 'version' in input;
  return {
    version: 7,
    revision: typeof input.revision === 'number' && Number.isFinite(input.revision) ? input.revision : 0,
    modelSource,
    onboardingCompleted: bool(input.onboardingCompleted) ?? existingUser,
    readyNoticeShown: bool(input.readyNoticeShown) ?? existingUser,
    general: generalOf(input),
    shortcuts: shortcutsOf(input, platform),
    providers,
    modelSlots: modelSlotsOf(modelSource, slots, parkedSlots, providers),
    defaultSlot: 'quick',
    service: { ...storedService, baseUrl },
    webSearch: webSearchOf(input, modelSource, parkedWebSearch),
    prompts: { ...storedPrompts, systemPrompt },
    promptChips: promptChipsOf(input),
    history: { ...obj(input.history), ...historyOf(input) },
    diagnostics: {
      ...obj(input.diagnostics),
      enabled: bool(obj(input.diagnostics).enabled) ?? false,
      trace: bool(obj(input.diagnostics).trace) ?? false,
      firstRunNoticeShown: bool(obj(input.diagnostics).firstRunNoticeShown) ?? false,
    },
    advanced: advancedOf(input, platform),
    migrationNotices,
    legacyUninstallHintShown: bool(input.legacyUninstallHintShown) ?? false,
    parkedSlots,
    parkedWebSearch,
  };
}
