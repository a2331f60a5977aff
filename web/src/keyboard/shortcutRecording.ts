// Recording a global shortcut by pressing it: what a key press or a captured combination
// becomes (an accelerator or a reason), which other shortcut already uses it, the recorder's
// own texts in both languages, and the back-end capture switched on and off one call at a time.
import { setShortcutCapture } from '../bridge/shortcuts';
import { currentLanguage, type Language } from '../i18n/language';
import { dismiss, notify } from '../notices/store';
import {
  acceleratorFromEvent,
  isAcceleratorKeyEvent,
  isFunctionKeyEvent,
  isValidAccelerator,
  sameAccelerator,
  superKeyLabel,
  type KeyEventLike,
  type PrimaryModifier,
} from './accelerators';

export const CAPTURE_ERROR_NOTICE = 'shortcut-capture-error';

const TEXTS = {
  en: {
    pressKeys: 'Press keys…',
    recordingName: (label: string) => `Recording ${label}; press a key combination`,
    recordingTitle: 'Press a key combination',
    idleTitle: 'Click to change shortcut',
    changeFor: (label: string) => `Change shortcut for ${label}`,
    notSet: 'Not set',
    needsModifier: (win: string) =>
      `Use Ctrl, Alt or ${win} together with a key, or a function key like F1. Shift alone types a character.`,
    modifierAlone: 'Use a key plus the modifier.',
    unsupportedKey: 'Use a letter, number, function key, or a supported named key.',
    alreadyUsed: (label: string) => `Already used by ${label}.`,
    captureFailed: (error: string) => `Shortcut recording failed: ${error}`,
  },
  de: {
    pressKeys: 'Tasten drücken…',
    recordingName: (label: string) => `${label} wird aufgenommen; Tastenkombination drücken`,
    recordingTitle: 'Tastenkombination drücken',
    idleTitle: 'Klicken, um das Tastenkürzel zu ändern',
    changeFor: (label: string) => `Tastenkürzel ändern: ${label}`,
    notSet: 'Nicht belegt',
    needsModifier: (win: string) =>
      `Strg, Alt oder ${win} zusammen mit einer Taste verwenden, oder eine Funktionstaste wie F1. Shift allein tippt ein Zeichen.`,
    modifierAlone: 'Taste zusammen mit einer Modifikatortaste verwenden.',
    unsupportedKey: 'Einen Buchstaben, eine Zahl, eine Funktionstaste oder eine unterstützte benannte Taste verwenden.',
    alreadyUsed: (label: string) => `Bereits für ${label} verwendet.`,
    captureFailed: (error: string) => `Kürzelaufnahme fehlgeschlagen: ${error}`,
  },
} as const;

export type RecorderTexts = (typeof TEXTS)['en'] | (typeof TEXTS)['de'];

export function recorderTexts(language: Language = currentLanguage()): RecorderTexts {
  return TEXTS[language];
}

export type RecordResult = { accelerator: string } | { error: string };

const MODIFIER_KEYS = new Set(['Control', 'Meta', 'Alt', 'Shift']);

/** The Windows key alone: the page cannot see its combinations, the back-end capture reports them. */
export function isSuperKeyAlone(event: KeyEventLike): boolean {
  return event.key === 'Meta' || event.key === 'OS';
}

/** A captured combination from the back-end is checked for its form only. */
export function checkCaptured(accelerator: string, texts: RecorderTexts = recorderTexts()): RecordResult {
  return isValidAccelerator(accelerator) ? { accelerator } : { error: texts.unsupportedKey };
}

/** What a key press (not Escape, not the Windows key alone) records. */
export function recordKeyPress(event: KeyEventLike, texts: RecorderTexts = recorderTexts()): RecordResult {
  if (!event.ctrlKey && !event.altKey && !event.metaKey && !isFunctionKeyEvent(event)) {
    return { error: texts.needsModifier(superKeyLabel()) };
  }
  if (MODIFIER_KEYS.has(event.key)) return { error: texts.modifierAlone };
  if (isAcceleratorKeyEvent(event)) return checkCaptured(acceleratorFromEvent(event), texts);
  return { error: texts.unsupportedKey };
}

export interface OtherShortcut {
  label: string;
  accelerator: string;
  enabled: boolean;
}

/** The label of the first enabled other shortcut with the same combination, or null. */
export function conflictingShortcut(accelerator: string, others: readonly OtherShortcut[], primary?: PrimaryModifier): string | null {
  const taken = others.find((other) => other.enabled && other.accelerator.trim() !== '' && sameAccelerator(other.accelerator, accelerator, primary));
  return taken ? taken.label : null;
}

export function showRecordingError(text: string): void {
  notify({ key: CAPTURE_ERROR_NOTICE, kind: 'error', text });
}

export function clearRecordingError(): void {
  dismiss(CAPTURE_ERROR_NOTICE);
}

// Every switch of the back-end capture in this page waits for the one before it, so a stop can
// never overtake the start of the same session.
let captureChain: Promise<void> = Promise.resolve();

/**
 * Switches the back-end capture on or off for a session, after `ready` (the event subscription)
 * and after every earlier switch; a failure becomes the recording notice.
 */
export function switchCapture(active: boolean, sessionId: string, ready?: Promise<unknown>): Promise<void> {
  const next = captureChain.then(() => ready?.catch(() => undefined)).then(() =>
    setShortcutCapture(active, sessionId).then(
      () => undefined,
      (error: unknown) => showRecordingError(recorderTexts().captureFailed(error instanceof Error ? error.message : String(error))),
    ),
  );
  captureChain = next;
  return next;
}

export function newRecordingSessionId(): string {
  return crypto.randomUUID();
}
