// The shortcut recorder: a hook that records one shortcut at a time among several, and the
// button that shows a shortcut and starts or stops its recording. While recording, every key
// press reaches the recorder first and does nothing else; Escape ends the recording unseen.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type ReactElement, type ReactNode } from 'react';
import { onShortcutCaptured } from '../bridge/events';
import { currentLanguage, onLanguageChange } from '../i18n/language';
import { useTranslate } from '../i18n/useTranslate';
import { displayAccelerator, type PrimaryModifier } from './accelerators';
import {
  checkCaptured,
  clearRecordingError,
  conflictingShortcut,
  isSuperKeyAlone,
  newRecordingSessionId,
  recorderTexts,
  recordKeyPress,
  showRecordingError,
  switchCapture,
  type OtherShortcut,
  type RecordResult,
} from './shortcutRecording';
import './recorder.css';

export interface ShortcutRecorderOptions<Id extends string> {
  /** The shortcuts a new combination for `id` must not equal (the enabled ones count). */
  others(id: Id): OtherShortcut[];
  /** The platform's primary modifier, for comparing "CmdOrCtrl". */
  primary?: PrimaryModifier;
  /** A combination was accepted for `id`; recording has stopped. */
  onRecorded(id: Id, accelerator: string): void;
  /** Told when recording starts and ends, so the host leaves Escape to the recorder. */
  onRecordingChange?(active: boolean): void;
}

export interface ShortcutRecording<Id extends string> {
  recording: Id | null;
  /** Starts recording `id`, or stops when `id` is the one recording. */
  toggle(id: Id): void;
  stop(): void;
}

const isReleaseThatClicks = (e: KeyboardEvent) => e.key === ' ' || e.key === 'Spacebar' || e.key === 'Enter';

export function useShortcutRecorder<Id extends string>(options: ShortcutRecorderOptions<Id>): ShortcutRecording<Id> {
  const [recording, setRecording] = useState<Id | null>(null);
  const latest = useRef(options);
  latest.current = options;
  const recordingRef = useRef<Id | null>(null);
  recordingRef.current = recording;
  // Set while recording and after it until the next key press: the release of the key that
  // ended a recording must not press the focused button again.
  const swallowRelease = useRef(false);

  useEffect(() => {
    const onKeyUp = (e: KeyboardEvent) => {
      if (!swallowRelease.current || !isReleaseThatClicks(e)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    const onKeyDown = () => {
      if (recordingRef.current === null) swallowRelease.current = false;
    };
    window.addEventListener('keyup', onKeyUp, true);
    window.addEventListener('keydown', onKeyDown, true);
    return () => {
      window.removeEventListener('keyup', onKeyUp, true);
      window.removeEventListener('keydown', onKeyDown, true);
    };
  }, []);

  useEffect(() => {
    if (recording === null) return;
    const id = recording;
    const sessionId = newRecordingSessionId();
    let live = true;
    swallowRelease.current = true;
    latest.current.onRecordingChange?.(true);

    const accept = (result: RecordResult) => {
      if (!live) return;
      if ('error' in result) return showRecordingError(result.error);
      const taken = conflictingShortcut(result.accelerator, latest.current.others(id), latest.current.primary);
      if (taken !== null) return showRecordingError(recorderTexts().alreadyUsed(taken));
      live = false;
      latest.current.onRecorded(id, result.accelerator);
      setRecording(null);
    };

    const onKeyDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === 'Escape') {
        live = false;
        setRecording(null);
        return;
      }
      if (isSuperKeyAlone(e)) return;
      accept(recordKeyPress(e));
    };
    window.addEventListener('keydown', onKeyDown, true);

    let unsubscribe: (() => void) | null = null;
    const subscribed = onShortcutCaptured((captured) => {
      if (captured?.sessionId === sessionId && typeof captured.accelerator === 'string') accept(checkCaptured(captured.accelerator));
    }).then(
      (off) => (live ? (unsubscribe = off) : off()),
      () => undefined,
    );
    void switchCapture(true, sessionId, subscribed);

    return () => {
      live = false;
      window.removeEventListener('keydown', onKeyDown, true);
      void subscribed.then(() => unsubscribe?.());
      void switchCapture(false, sessionId);
      clearRecordingError();
      latest.current.onRecordingChange?.(false);
    };
  }, [recording]);

  const toggle = useCallback((id: Id) => setRecording((current) => (current === id ? null : id)), []);
  const stop = useCallback(() => setRecording(null), []);
  return { recording, toggle, stop };
}

export interface ShortcutRecorderProps {
  /** The shortcut's name, e.g. "Capture". */
  label: string;
  shortcut: { accelerator: string; warning?: string };
  recording: boolean;
  onToggle(): void;
  /** Shows the name beside the button (the button's accessible name always carries it). */
  showLabel?: boolean;
  /** Controls that stay on the key box's line (a switch). */
  children?: ReactNode;
}

export function ShortcutRecorder(props: ShortcutRecorderProps): ReactElement {
  const t = useTranslate();
  const texts = recorderTexts(useSyncExternalStore(onLanguageChange, currentLanguage));
  const accelerator = props.shortcut.accelerator.trim();
  const shown = accelerator === '' ? texts.notSet : displayAccelerator(accelerator);
  return (
    <div className="shortcut-recorder" data-recording={props.recording ? 'true' : undefined}>
      {props.showLabel === false ? null : (
        <span className="shortcut-recorder-label" aria-hidden="true">
          {props.label}
        </span>
      )}
      <span className="shortcut-recorder-controls">
        <button
          type="button"
          className="shortcut-recorder-button"
          aria-label={props.recording ? texts.recordingName(props.label) : `${props.label}: ${shown}`}
          title={props.recording ? texts.recordingTitle : texts.idleTitle}
          onClick={props.onToggle}
        >
          {props.recording ? texts.pressKeys : shown}
        </button>
        {props.children}
      </span>
      {props.shortcut.warning ? <p className="shortcut-recorder-warning">{t('shortcutOccupiedWarning')}</p> : null}
    </div>
  );
}
