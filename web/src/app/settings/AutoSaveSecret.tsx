// The field of every API key. It never shows the stored key: it starts empty and saves what is
// typed 500 ms after the last edit, when it loses the focus, and at once when text is pasted.
import { useEffect, useRef, useState, type ReactElement } from 'react';
import { translate } from '../../i18n/translate';
import { notify } from '../../notices';
import type { PanelTexts } from './texts';

export const SECRET_SAVE_DELAY_MS = 500;
const STORED_PLACEHOLDER = '••••••••';

export interface AutoSaveSecretProps {
  label: string;
  placeholder: string;
  /** A key is stored: the placeholder shows dots. */
  stored: boolean;
  save(value: string): Promise<void>;
  noticeKey?: string;
  texts: PanelTexts;
  name?: string;
}

export function AutoSaveSecret(props: AutoSaveSecretProps): ReactElement {
  const [text, setText] = useState('');
  const [failed, setFailed] = useState(false);
  const latest = useRef({ text, props });
  latest.current = { text, props };
  const lastSaved = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const saveNow = async (raw: string) => {
    cancelTimer();
    const value = raw.trim();
    if (value === '' || value === lastSaved.current) return;
    lastSaved.current = value;
    try {
      await latest.current.props.save(value);
      setFailed(false);
      if (latest.current.text.trim() === value) setText('');
    } catch {
      // The same text may be saved again.
      lastSaved.current = null;
      setFailed(true);
      notify({ key: latest.current.props.noticeKey ?? 'api-key-save', kind: 'error', text: String(translate('apiKeySaveFailed')) });
    }
  };

  // A field that goes away (the panel closes) saves what is still waiting, rather than lose it.
  const saveOnLeave = useRef(saveNow);
  saveOnLeave.current = saveNow;
  useEffect(
    () => () => {
      if (timer.current !== null) void saveOnLeave.current(latest.current.text);
    },
    [],
  );

  return (
    <input
      type="password"
      className="settings-input secret"
      aria-label={props.label}
      data-secret={props.name}
      data-failed={failed ? 'true' : undefined}
      autoComplete="off"
      spellCheck={false}
      value={text}
      placeholder={props.stored ? STORED_PLACEHOLDER : props.placeholder}
      title={failed ? props.texts.keySaveFailedShort : props.texts.savedAutomatically}
      onChange={(e) => {
        const next = e.target.value;
        setText(next);
        cancelTimer();
        timer.current = setTimeout(() => void saveNow(next), SECRET_SAVE_DELAY_MS);
      }}
      onBlur={() => void saveNow(latest.current.text)}
      onPaste={(e) => {
        const pasted = e.clipboardData.getData('text');
        e.preventDefault();
        setText(pasted);
        latest.current.text = pasted;
        void saveNow(pasted);
      }}
    />
  );
}
