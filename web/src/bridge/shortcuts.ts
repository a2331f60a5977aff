// Global shortcuts: registration from the settings, recording a new one, and giving
// focus back to the application the user came from.
import { tidyAccelerator } from '../keyboard/accelerators';
import { call } from './hostHolder';

export type ShortcutWarnings = Partial<Record<'context' | 'blank' | 'focusLast' | ChipId, string | null>>;
export type ChipId = 'improve' | 'fix' | 'explain' | 'summarize';
export const CHIP_ORDER: readonly ChipId[] = ['improve', 'fix', 'explain', 'summarize'];

interface ShortcutEntry {
  accelerator: string;
  enabled: boolean;
  warning?: string;
}

/** The part of the settings that shortcut registration reads. */
export interface HotkeySettings {
  shortcuts: {
    context: ShortcutEntry;
    focusLast: ShortcutEntry;
    blank: ShortcutEntry;
    chips: Partial<Record<ChipId, ShortcutEntry>>;
    captureScreenshot: boolean;
    useSelectedText: boolean;
    useExplorerFiles: boolean;
  };
  advanced: { screenshotMethod: string; fileSelectionMethod: string; shortcutMethod: string };
}

export function registerHotkeysArgs(settings: HotkeySettings) {
  const { shortcuts, advanced } = settings;
  const main = (entry: ShortcutEntry) => (entry.enabled ? tidyAccelerator(entry.accelerator) : null);
  const chips = CHIP_ORDER.flatMap((id) => {
    const entry = shortcuts.chips[id];
    return entry && entry.enabled && entry.accelerator.trim() !== ''
      ? [{ id, accelerator: tidyAccelerator(entry.accelerator) }]
      : [];
  });
  return {
    captureAccelerator: main(shortcuts.context),
    resumeAccelerator: main(shortcuts.focusLast),
    blankAccelerator: main(shortcuts.blank),
    chips,
    captureScreenshot: shortcuts.captureScreenshot,
    screenshotMethod: advanced.screenshotMethod,
    fileSelectionMethod: advanced.fileSelectionMethod,
    shortcutMethod: advanced.shortcutMethod,
    useSelectedText: shortcuts.useSelectedText,
    useExplorerFiles: shortcuts.useExplorerFiles,
  };
}

export const registerHotkeys = (settings: HotkeySettings) =>
  call<ShortcutWarnings>('register_hotkeys', { args: registerHotkeysArgs(settings) });
export const setShortcutCapture = (active: boolean, sessionId: string) =>
  call<null>('set_shortcut_capture', { active, sessionId });
export const restoreFocus = () => call<null>('restore_focus');
