// The seven shortcuts the panel records: the three main ones and one per chip ("chip-" + id),
// with their names and the other enabled shortcuts a new combination must not equal.
import { CHIP_ORDER, type ChipId } from '../../bridge';
import { translate } from '../../i18n/translate';
import type { OtherShortcut } from '../../keyboard/shortcutRecording';
import type { AppSettings, ShortcutEntry } from '../../settings';
import type { PanelTexts } from './texts';

export type MainShortcutId = 'context' | 'blank' | 'focusLast';
export type ShortcutId = MainShortcutId | `chip-${ChipId}`;

export const MAIN_SHORTCUTS: readonly MainShortcutId[] = ['context', 'blank', 'focusLast'];
export const CHIP_SHORTCUTS: readonly ShortcutId[] = CHIP_ORDER.map((id) => `chip-${id}` as const);
export const SHORTCUT_IDS: readonly ShortcutId[] = [...MAIN_SHORTCUTS, ...CHIP_SHORTCUTS];

const CHIP_TEXT_KEYS = { improve: 'chipImprove', summarize: 'chipSummarize', explain: 'chipExplain', fix: 'chipFix' } as const;
const chipOf = (id: ShortcutId) => id.slice('chip-'.length) as ChipId;

/** A chip's name: its label, else its interface text. */
export function chipName(settings: AppSettings, id: ChipId): string {
  const label = settings.promptChips.find((c) => c.id === id)?.label?.trim();
  return label || String(translate(CHIP_TEXT_KEYS[id]));
}

export function shortcutName(settings: AppSettings, id: ShortcutId, texts: PanelTexts): string {
  if (id === 'context') return texts.shortcutContext;
  if (id === 'blank') return texts.shortcutBlank;
  if (id === 'focusLast') return texts.shortcutFocusLast;
  return chipName(settings, chipOf(id));
}

export function shortcutEntry(settings: AppSettings, id: ShortcutId): ShortcutEntry {
  return id.startsWith('chip-') ? settings.shortcuts.chips[chipOf(id)] : settings.shortcuts[id as MainShortcutId];
}

export function withShortcut(settings: AppSettings, id: ShortcutId, entry: ShortcutEntry): AppSettings {
  const shortcuts = id.startsWith('chip-')
    ? { ...settings.shortcuts, chips: { ...settings.shortcuts.chips, [chipOf(id)]: entry } }
    : { ...settings.shortcuts, [id]: entry };
  return { ...settings, shortcuts };
}

/** Every shortcut but the recorded one, main and chip alike; the recorder counts the enabled ones. */
export function otherShortcuts(settings: AppSettings, recorded: ShortcutId, texts: PanelTexts): OtherShortcut[] {
  return SHORTCUT_IDS.filter((id) => id !== recorded).map((id) => {
    const entry = shortcutEntry(settings, id);
    return { label: shortcutName(settings, id, texts), accelerator: entry.accelerator, enabled: entry.enabled };
  });
}
