// Accelerator texts: "+"-separated parts, modifiers first and one main key last.
import { currentLanguage } from '../i18n/language';

const PUNCTUATION = new Set(['`', '\\', '[', ']', "'", ',', ';', '.', '/', '=', '-']);

const NAMED_KEYS = new Set([
  'Backspace', 'Enter', 'Space', 'Tab', 'Delete', 'End', 'Home', 'Insert', 'PageDown', 'PageUp',
  'PrintScreen', 'ScrollLock', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'NumLock',
  'Numpad0', 'Numpad1', 'Numpad2', 'Numpad3', 'Numpad4', 'Numpad5', 'Numpad6', 'Numpad7', 'Numpad8', 'Numpad9',
  'NumpadAdd', 'NumpadDecimal', 'NumpadDivide', 'NumpadEnter', 'NumpadEqual', 'NumpadMultiply', 'NumpadSubtract',
  'AudioVolumeDown', 'AudioVolumeUp', 'AudioVolumeMute', 'MediaPlay', 'MediaPause', 'MediaPlayPause',
  'MediaStop', 'MediaTrackNext', 'MediaTrackPrevious',
]);

const NEVER_MAIN = new Set([
  'Alt', 'Shift', 'Control', 'Meta', 'AltGraph', 'CapsLock', 'Fn', 'FnLock', 'Hyper', 'Super', 'Symbol',
  'SymbolLock', 'Dead', 'Process', 'Unidentified', 'ContextMenu',
]);

const MODIFIER_WORDS = new Set(['Alt', 'Control', 'Ctrl', 'Cmd', 'Command', 'CmdOrCtrl', 'Shift', 'Super']);

export interface KeyEventLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const isFunctionKeyName = (name: string) => /^F([1-9]|1[0-9]|2[0-4])$/.test(name);

export function acceleratorKeyName(event: KeyEventLike): string {
  const digit = /^Digit([0-9])$/.exec(event.code ?? '');
  if ((event.ctrlKey || event.metaKey || event.altKey) && digit && !NEVER_MAIN.has(event.key)) return digit[1]!;
  if (event.key === ' ' || event.code === 'Space') return 'Space';
  if ([...event.key].length === 1) return event.key.toUpperCase();
  return event.key;
}

export function isValidMainKey(name: string): boolean {
  if (!name || NEVER_MAIN.has(name)) return false;
  if (/^[A-Z0-9]$/.test(name) || PUNCTUATION.has(name)) return true;
  return isFunctionKeyName(name) || NAMED_KEYS.has(name);
}

export function isAcceleratorKeyEvent(event: KeyEventLike): boolean {
  return isValidMainKey(acceleratorKeyName(event));
}

export function isFunctionKeyEvent(event: KeyEventLike): boolean {
  return isFunctionKeyName(acceleratorKeyName(event));
}

export function hasShortcutModifier(event: KeyEventLike): boolean {
  return event.ctrlKey || event.metaKey || event.altKey || event.shiftKey;
}

function parts(accelerator: string): string[] {
  return accelerator
    .split('+')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

export function isValidAccelerator(accelerator: string): boolean {
  // Empty parts are dropped, but an unknown word before the key makes the text no accelerator:
  // the back-end's reader refuses it.
  const all = parts(accelerator);
  const main = all.at(-1) ?? '';
  if (!isValidMainKey(main)) return false;
  const modifiers = all.slice(0, -1);
  return modifiers.every((part) => MODIFIER_WORDS.has(part)) && (modifiers.length > 0 || isFunctionKeyName(main));
}

/** The text to register: parts trimmed and empty ones dropped, as the back-end's registration
 * takes neither blanks nor empty parts. */
export function tidyAccelerator(accelerator: string): string {
  return parts(accelerator).join('+');
}

export function acceleratorFromEvent(event: KeyEventLike): string {
  return [
    event.ctrlKey ? 'CmdOrCtrl' : '',
    event.metaKey ? 'Super' : '',
    event.altKey ? 'Alt' : '',
    event.shiftKey ? 'Shift' : '',
    acceleratorKeyName(event),
  ]
    .filter((part) => part !== '')
    .join('+');
}

function platformText(): string {
  if (typeof navigator === 'undefined') return '';
  return `${navigator.platform ?? ''} ${navigator.userAgent ?? ''}`;
}

function isApplePlatform(): boolean {
  return /Mac|Macintosh|iPhone|iPad|iPod/.test(platformText());
}

export type PrimaryModifier = 'ctrl' | 'meta';

export function canonicalAccelerator(accelerator: string, primary?: PrimaryModifier): string {
  const all = parts(accelerator);
  if (all.length === 0) return '';
  const primaryClass = primary ?? (isApplePlatform() ? 'meta' : 'ctrl');
  const classOf = (part: string): string => {
    switch (part.toLowerCase()) {
      case 'alt':
        return 'alt';
      case 'ctrl':
      case 'control':
        return 'ctrl';
      case 'cmd':
      case 'command':
      case 'meta':
      case 'super':
        return 'meta';
      case 'cmdorctrl':
        return primaryClass;
      case 'shift':
        return 'shift';
      default:
        return 'other';
    }
  };
  const modifiers = all.slice(0, -1).map(classOf).sort();
  return `${modifiers.join('+')}|${all.at(-1)!.toUpperCase()}`;
}

export function sameAccelerator(a: string, b: string, primary?: PrimaryModifier): boolean {
  return canonicalAccelerator(a, primary) === canonicalAccelerator(b, primary);
}

export function primaryModifierLabel(): string {
  if (isApplePlatform()) return 'Cmd';
  return currentLanguage() === 'de' ? 'Strg' : 'Ctrl';
}

export function superKeyLabel(): string {
  return /Windows/.test(typeof navigator === 'undefined' ? '' : navigator.userAgent) ? 'Win' : 'Super';
}

export function displayAccelerator(accelerator: string): string {
  return accelerator
    .split('+')
    .map((part) => (part === 'CmdOrCtrl' ? primaryModifierLabel() : part === 'Super' ? superKeyLabel() : part))
    .join('+');
}
