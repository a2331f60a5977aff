// The frame every panel stands in: a titled sheet over the chat with a close button.
import type { ReactElement, ReactNode } from 'react';
import { useTranslate } from '../../i18n';

export function PanelFrame(props: { name: string; title: string; onClose?: () => void; children?: ReactNode }): ReactElement {
  const t = useTranslate();
  return (
    <section className="panel" data-panel={props.name} role="dialog" aria-label={props.title}>
      <header className="panel-header">
        <h2>{props.title}</h2>
        {props.onClose ? (
          <button type="button" className="text-button" onClick={props.onClose}>
            {t('close')}
          </button>
        ) : null}
      </header>
      <div className="panel-body">{props.children}</div>
    </section>
  );
}
