// The settings object of the program (format version 7): its shape, its defaults, the
// platform defaults a window takes from the back-end, and the texts that earlier versions
// built in and that normalisation recognises.
import { CHIP_ORDER, type ChipId, type PlatformCapabilities } from '../bridge';
import { systemLanguage, type Language } from '../i18n/language';

export type ModelSource = 'ruvadi' | 'byok';
export type SlotId = 'quick' | 'deep';
export type SoundStyle = 'clean' | 'water' | 'beep';
export type ThemeSetting = 'system' | 'light' | 'dark';
export type AccentSource = 'app' | 'system';
export type ResponseLength = 'minimal' | 'short' | 'normal';
export type RetentionDays = 7 | 30 | 60 | 'forever';
export type WebSearchSource = 'managed' | 'off' | 'builtin' | 'exa' | 'tavily' | 'serper';
export type ScreenshotMethod = 'auto' | 'system' | 'overlay' | 'cosmic';
export type FileSelectionMethod = 'shell' | 'clipboard';
export type ShortcutMethod = 'auto' | 'portal' | 'desktop' | 'x11';
export type InsertMethod = (typeof INSERT_METHODS)[number];
export type LogLevel = 'error' | 'warn' | 'info' | 'debug';
export type PrimaryModifier = 'ctrl' | 'meta';

export const MANAGED_PROVIDER = 'ruvadi';
export const LEGACY_PROVIDER_ID = 'provider-primary';

export const SOUND_STYLES: readonly SoundStyle[] = ['clean', 'water', 'beep'];
export const RESPONSE_LENGTHS: readonly ResponseLength[] = ['minimal', 'short', 'normal'];
export const WEB_SEARCH_SOURCES: readonly WebSearchSource[] = ['managed', 'off', 'builtin', 'exa', 'tavily', 'serper'];
export const SCREENSHOT_METHODS: readonly ScreenshotMethod[] = ['auto', 'system', 'overlay', 'cosmic'];
export const FILE_SELECTION_METHODS: readonly FileSelectionMethod[] = ['shell', 'clipboard'];
export const INSERT_METHODS = ['auto', 'paste_ctrl_v', 'paste_ctrl_shift_v', 'paste_shift_insert', 'send_input'] as const;

export interface ShortcutEntry {
  accelerator: string;
  enabled: boolean;
  /** The failure text of the last registration, written back by the controller window. */
  warning?: string;
}

export interface ProviderEntry {
  id: string;
  preset: string;
  name: string;
  baseUrl: string;
  enabled: true;
  keyPresent: boolean;
  cachedModels: string[];
  modelsCachedAt?: number | string;
  [field: string]: unknown;
}

export interface ModelSlot {
  id: SlotId;
  /** A provider entry id, or "ruvadi" for the managed service. */
  provider: string;
  model: string;
  reasoningEffort: string;
}

export interface ParkedSlot {
  provider?: string;
  model: string;
  reasoningEffort: string;
}

export interface PromptChip {
  id: ChipId;
  enabled: boolean;
  prompt: string;
  label?: string;
}

export interface AppSettings {
  version: 7;
  revision: number;
  modelSource: ModelSource;
  onboardingCompleted: boolean;
  readyNoticeShown: boolean;
  general: {
    soundEnabled: boolean;
    soundStyle: SoundStyle;
    soundVolume: number;
    language: Language;
    theme: ThemeSetting;
    accentSource: AccentSource;
    interfaceScale: number;
    keepRunningInTray: boolean;
    alwaysOnTop: boolean;
    responseLength: ResponseLength;
    escapeClosesChat: true;
    sendMode: 'enter';
    defaultWindowWidth: 420;
    defaultWindowHeight: 640;
    rememberWindowGeometry: true;
    windowPlacement: 'cursor-monitor-center';
  };
  shortcuts: {
    context: ShortcutEntry;
    blank: ShortcutEntry;
    focusLast: ShortcutEntry;
    toggleSlot: ShortcutEntry;
    chips: Record<ChipId, ShortcutEntry>;
    captureScreenshot: boolean;
    useSelectedText: boolean;
    useExplorerFiles: boolean;
  };
  providers: ProviderEntry[];
  modelSlots: { quick: ModelSlot; deep: ModelSlot };
  defaultSlot: 'quick';
  service: { baseUrl: string };
  webSearch: {
    source: WebSearchSource;
    keyPresent: boolean;
    enabled: boolean;
    disableForFast: boolean;
    resultsPerQuery: number;
  };
  prompts: { systemPrompt: string };
  promptChips: PromptChip[];
  history: { saveSessions: boolean; retentionDays: RetentionDays };
  diagnostics: { enabled: boolean; trace: boolean; firstRunNoticeShown: boolean };
  advanced: {
    pasteThreshold: number;
    maxTextContextBytes: number;
    maxFilesPerMessage: number;
    maxFileSizeMb: number;
    imageDownscaleLimit: number;
    screenshotMethod: ScreenshotMethod;
    fileSelectionMethod: FileSelectionMethod;
    shortcutMethod: ShortcutMethod;
    insertMethod: InsertMethod;
    previousTurns: number;
    requestTimeoutSeconds: number;
    logLevel: LogLevel;
    generateTitles: true;
    adaptToContext: boolean;
    autoCheckUpdates: boolean;
  };
  migrationNotices: string[];
  legacyUninstallHintShown: boolean;
  parkedSlots: {
    ruvadi: { quick: ParkedSlot; deep: ParkedSlot };
    byok: { quick: ParkedSlot; deep: ParkedSlot };
  };
  parkedWebSearch: { ruvadi: { source: WebSearchSource }; byok: { source: WebSearchSource } };
}

export const DEFAULT_PROMPT_CHIP_PROMPTS: Readonly<Record<ChipId, string>> = {
  improve:
    'Make the text clear, natural and easy to understand with the fewest useful changes. Fix awkward wording, grammar and sentence connections. Correct recognition or typing errors only when the intended wording is unambiguous. Merge redundancy, but keep every distinct point and meaningful nuance. Preserve wording and order where they work. Use paragraphs or plain-text lists only when they clearly help; do not add headings.',
  fix: 'Correct spelling, punctuation and unambiguous grammar errors with the smallest necessary edits. Keep wording and sentence order wherever no correction is required. Do not guess at ambiguous errors and do not rewrite for elegance.',
  explain: 'Explain what the text means, including terms and background a reader needs.',
  summarize:
    'Summarize the main points of the text as an overview. Leave out side details; keep essential facts and limitations.',
};

/** System prompts that earlier versions filled in by themselves; a stored one of these means "none". */
export const EARLIER_SYSTEM_PROMPTS: readonly string[] = [
  'Always respond as briefly and directly as possible. Maximum response length: 600 characters.',
  'Be direct and concise. Answer only what was asked — no explanations, no commentary, no follow-up question unless explicitly requested.',
  'Prefer the shortest phrasing that fully answers. Plain language, no hedging.',
  'Be concise and direct. Answer only what was asked.',
];

/** Chip prompts of earlier versions, replaced by the current default of the chip. */
export const EARLIER_CHIP_PROMPTS: Readonly<Record<ChipId, readonly string[]>> = {
  improve: [
    'Improve the wording for clear and effective communication, concision, and natural flow. Lightly restructure sentences or paragraphs when it improves readability. Remove filler, redundancy, and unnecessary repetition. Preserve the original tone, meaning, language, names, and technical terms.',
    'Improve the wording for clear communication and natural flow. Lightly restructure sentences or paragraphs when it improves readability. Remove filler, redundancy, and unnecessary repetition. Preserve the original tone, meaning, nuance, language, names, and technical terms.',
  ],
  fix: [
    'Correct spelling, grammar, and punctuation only. Preserve the original word choice, sentence structure, tone, and language unless a correction strictly requires a change.',
    'Correct spelling, punctuation and unambiguous grammar errors with the smallest necessary edits. Preserve wording, sentence order, colloquial style and formatting wherever no correction is required. Do not guess at ambiguous errors and do not rewrite for elegance.',
  ],
  explain: [
    'Explain this in simple, everyday language for someone new to the topic. Keep the important details, and briefly clarify unfamiliar terms when needed.',
  ],
  summarize: [
    'Summarize this clearly and concisely, keeping only the key information and conclusions. Preserve important facts, names, numbers, and technical terms.',
  ],
};

/** Chip accelerators of earlier versions; they count only on a chip the user explicitly enabled. */
export const EARLIER_CHIP_ACCELERATORS: Readonly<Record<ChipId, string>> = {
  improve: 'CmdOrCtrl+1',
  summarize: 'CmdOrCtrl+2',
  explain: 'CmdOrCtrl+3',
  fix: 'CmdOrCtrl+4',
};

export const LEGACY_SLOT_NOTICE =
  'Quick und Deep nutzten verschiedene Anbieter. Die App läuft jetzt über Ruva DI; die eigene Anbieter-Einstellung ist gespeichert und lässt sich unter Modelle → Modellquelle wieder aktivieren.';
export const SETTINGS_RESET_NOTICE =
  'Settings were reset because their stored version was not recognized. The previous state was backed up.';
export const WEB_SEARCH_PRESERVED_NOTICE = 'The previous built-in web search was preserved.';
export const KEY_NOT_MOVED_NOTICE =
  'The API key could not be moved yet. It remains in the previous secure credential entry and migration will be retried.';
/** The part of `KEY_NOT_MOVED_NOTICE` by which a later successful move finds it. */
export const KEY_NOT_MOVED_MARK = 'could not be moved';
export const KEY_READ_BACK_MISMATCH = 'Provider key read-back did not match.';
export const SETTINGS_NOT_AN_OBJECT = 'Stored settings are not a valid object.';

const shortcut = (accelerator: string, enabled: boolean): ShortcutEntry => ({ accelerator, enabled });

export const DEFAULT_SETTINGS: AppSettings = {
  version: 7,
  revision: 0,
  modelSource: 'ruvadi',
  onboardingCompleted: false,
  readyNoticeShown: false,
  general: {
    soundEnabled: true,
    soundStyle: 'clean',
    soundVolume: 60,
    language: 'en',
    theme: 'system',
    accentSource: 'app',
    interfaceScale: 100,
    keepRunningInTray: true,
    alwaysOnTop: true,
    responseLength: 'minimal',
    escapeClosesChat: true,
    sendMode: 'enter',
    defaultWindowWidth: 420,
    defaultWindowHeight: 640,
    rememberWindowGeometry: true,
    windowPlacement: 'cursor-monitor-center',
  },
  shortcuts: {
    context: shortcut('Alt+1', true),
    blank: shortcut('Alt+2', true),
    focusLast: shortcut('Alt+Shift+1', true),
    toggleSlot: shortcut('CmdOrCtrl+M', false),
    chips: {
      improve: shortcut('Alt+3', true),
      summarize: shortcut('', false),
      explain: shortcut('', false),
      fix: shortcut('Alt+4', true),
    },
    captureScreenshot: true,
    useSelectedText: true,
    useExplorerFiles: true,
  },
  providers: [],
  modelSlots: {
    quick: { id: 'quick', provider: MANAGED_PROVIDER, model: 'vx-quick', reasoningEffort: 'low' },
    deep: { id: 'deep', provider: MANAGED_PROVIDER, model: 'vx-deep', reasoningEffort: 'high' },
  },
  defaultSlot: 'quick',
  service: { baseUrl: '' },
  webSearch: { source: 'managed', keyPresent: false, enabled: true, disableForFast: false, resultsPerQuery: 5 },
  prompts: { systemPrompt: '' },
  promptChips: CHIP_ORDER.map((id) => ({ id, enabled: true, prompt: DEFAULT_PROMPT_CHIP_PROMPTS[id] })),
  history: { saveSessions: true, retentionDays: 30 },
  diagnostics: { enabled: false, trace: false, firstRunNoticeShown: false },
  advanced: {
    pasteThreshold: 2000,
    maxTextContextBytes: 161_000,
    maxFilesPerMessage: 10,
    maxFileSizeMb: 25,
    imageDownscaleLimit: 1568,
    screenshotMethod: 'auto',
    fileSelectionMethod: 'shell',
    shortcutMethod: 'auto',
    insertMethod: 'auto',
    previousTurns: 8,
    requestTimeoutSeconds: 120,
    logLevel: 'warn',
    generateTitles: true,
    adaptToContext: false,
    autoCheckUpdates: true,
  },
  migrationNotices: [],
  legacyUninstallHintShown: false,
  parkedSlots: {
    ruvadi: {
      quick: { model: 'vx-quick', reasoningEffort: 'low' },
      deep: { model: 'vx-deep', reasoningEffort: 'high' },
    },
    byok: {
      quick: { provider: '', model: '', reasoningEffort: 'low' },
      deep: { provider: '', model: '', reasoningEffort: 'high' },
    },
  },
  parkedWebSearch: { ruvadi: { source: 'managed' }, byok: { source: 'builtin' } },
};

export function defaultSettings(): AppSettings {
  return structuredClone(DEFAULT_SETTINGS);
}

/** The defaults in the system's language: what a first start writes. */
export function freshSettings(): AppSettings {
  const settings = defaultSettings();
  settings.general.language = systemLanguage();
  return settings;
}

export function maintenanceRetentionDays(settings: AppSettings): number | null {
  const days = settings.history.retentionDays;
  return days === 'forever' ? null : days;
}

/** What a window takes from the back-end's capability report for normalising. */
export interface PlatformDefaults {
  shortcuts: { context: string; focusLast: string; blank: string };
  primaryModifier: PrimaryModifier;
  screenshotMethod: ScreenshotMethod;
  fileSelectionMethod: FileSelectionMethod;
}

const text = (value: unknown): string | null => (typeof value === 'string' && value.trim() !== '' ? value : null);
const member = <T extends string>(values: readonly T[], value: unknown): T | null =>
  values.includes(value as T) ? (value as T) : null;

/**
 * The platform defaults of a capability report. A report that leaves a value out (or blank, as
 * the back-end's "not yet determined" report does for the shortcuts) gives the fallback for it.
 */
export function platformDefaults(caps: PlatformCapabilities | null | undefined): PlatformDefaults {
  const shortcuts = (caps?.defaultShortcuts ?? {}) as Record<string, unknown>;
  return {
    shortcuts: {
      context: text(shortcuts.context) ?? DEFAULT_SETTINGS.shortcuts.context.accelerator,
      focusLast: text(shortcuts.focusLast) ?? DEFAULT_SETTINGS.shortcuts.focusLast.accelerator,
      blank: text(shortcuts.blank) ?? DEFAULT_SETTINGS.shortcuts.blank.accelerator,
    },
    primaryModifier: member<PrimaryModifier>(['ctrl', 'meta'], caps?.primaryModifier) ?? 'ctrl',
    screenshotMethod: member(SCREENSHOT_METHODS, caps?.screenshotMethodDefault) ?? 'system',
    fileSelectionMethod: member(FILE_SELECTION_METHODS, caps?.fileSelectionMethodDefault) ?? 'clipboard',
  };
}
