// The introduction's picture: a window with text, the capture shortcut as key caps (or an arrow
// when it is off) and the chat that opens; the stylesheet plays it as a 6-second loop.
import type { ReactElement } from 'react';
import { displayAccelerator } from '../../keyboard/accelerators';

/** The display form's keys: split at every "+" that another character follows, so "Ctrl++" keeps its "+". */
export function keyCaps(accelerator: string): string[] {
  return displayAccelerator(accelerator)
    .split(/\+(?=.)/)
    .filter((key) => key !== '');
}

export function KeyCapIllustration(props: { accelerator: string; enabled: boolean }): ReactElement {
  const keys = props.enabled ? keyCaps(props.accelerator) : [];
  return (
    <div className="intro-art" aria-hidden="true">
      <div className="intro-art-window">
        <span className="intro-art-line" />
        <span className="intro-art-line intro-art-selected" />
        <span className="intro-art-line short" />
      </div>
      {keys.length > 0 ? (
        <div className="intro-art-keys">
          {keys.map((key, i) => (
            <kbd key={i} className={i === keys.length - 1 ? 'intro-key last' : 'intro-key'} data-last={i === keys.length - 1 ? 'true' : undefined}>
              {key}
            </kbd>
          ))}
        </div>
      ) : (
        <div className="intro-art-arrow">→</div>
      )}
      <div className="intro-art-chat">
        <span className="intro-art-question" />
        <span className="intro-art-answer" />
        <span className="intro-art-answer second" />
      </div>
    </div>
  );
}
