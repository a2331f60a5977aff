// A modal confirmation over the window: a title, a body, Cancel and one action (red when it
// destroys something). The host may show a failure inside it and keep it open.
import { useEffect, useId, useRef, type ReactElement, type ReactNode } from 'react';
import { useTranslate } from '../../i18n/useTranslate';

export interface ConfirmDialogProps {
  title: string;
  body: ReactNode;
  action: string;
  danger?: boolean;
  busy?: boolean;
  /** A failure shown inside the dialog. */
  error?: string | null;
  onConfirm(): void;
  onCancel(): void;
}

export function ConfirmDialog(props: ConfirmDialogProps): ReactElement {
  const t = useTranslate();
  const id = useId();
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <div className="dialog-scrim" data-no-drag="true">
      <div
        className="dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={`${id}-title`}
        aria-describedby={`${id}-body`}
        data-danger={props.danger ? 'true' : undefined}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          // Escape cancels the dialog, not the window or panel behind it.
          e.preventDefault();
          e.stopPropagation();
          props.onCancel();
        }}
      >
        <h2 id={`${id}-title`}>{props.title}</h2>
        <p id={`${id}-body`}>{props.body}</p>
        {props.error ? (
          <p className="dialog-error" role="alert">
            {props.error}
          </p>
        ) : null}
        <div className="dialog-actions">
          <button ref={cancel} type="button" className="text-button" disabled={props.busy} onClick={props.onCancel}>
            {t('cancel')}
          </button>
          <button
            type="button"
            className={`text-button ${props.danger ? 'danger' : 'primary'}`}
            disabled={props.busy}
            aria-busy={props.busy}
            onClick={props.onConfirm}
          >
            {props.action}
          </button>
        </div>
      </div>
    </div>
  );
}
