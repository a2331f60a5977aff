// The title bar: chat actions on the left, the name with the beta chip, and the window buttons.
import type { ReactElement } from 'react';
import { useTranslate } from '../../i18n';
import { FailedView } from '../../notices/ViewBoundary';
import { Icon } from './icons';

export interface TitleBarProps {
  nativeDecorations: boolean;
  empty: boolean;
  hasMessages: boolean;
  beta: boolean;
  copied: boolean;
  historyOpen: boolean;
  settingsOpen: boolean;
  onNewChat(): void;
  onHistory(): void;
  onSettings(): void;
  onCopyChat(): void;
  onReport(): void;
  onMinimize(): void;
  onClose(): void;
}

export function TitleBar(props: TitleBarProps): ReactElement {
  const t = useTranslate();
  const button = (label: string, icon: Parameters<typeof Icon>[0]['name'], onClick: () => void, extra: Record<string, unknown> = {}) => (
    <button type="button" className="icon-button" aria-label={label} title={label} onClick={onClick} {...extra}>
      <Icon name={icon} />
    </button>
  );
  return (
    <header className="title-bar" data-drag-region={props.nativeDecorations ? undefined : 'true'}>
      <div className="title-actions">
        {button(t('historyNewChat'), 'plus', props.onNewChat, { disabled: props.empty })}
        {button(t('history'), 'history', props.onHistory, { 'data-tour': 'history', 'aria-pressed': props.historyOpen })}
        {button(t('settings'), 'settings', props.onSettings, { 'aria-pressed': props.settingsOpen })}
        {props.hasMessages ? button(props.copied ? t('copied') : t('copyChat'), props.copied ? 'check' : 'copy', props.onCopyChat) : null}
        {props.hasMessages ? button(t('reportChat'), 'flag', props.onReport) : null}
      </div>
      {props.nativeDecorations ? null : (
        <div className="title-name">
          <span className="title-word">Ruva</span>
          <span className="title-word accent">DI</span>
          {props.beta ? (
            <span className="beta-chip" title="Beta-Version">
              Beta
            </span>
          ) : null}
        </div>
      )}
      {props.nativeDecorations ? null : <WindowButtons onMinimize={props.onMinimize} onClose={props.onClose} />}
    </header>
  );
}

function WindowButtons(props: Pick<TitleBarProps, 'onMinimize' | 'onClose'>): ReactElement {
  const t = useTranslate();
  return (
    <div className="window-buttons">
      <button type="button" className="icon-button" aria-label={t('minimize')} title={t('minimize')} onClick={props.onMinimize}>
        <Icon name="minimize" />
      </button>
      <button type="button" className="icon-button" aria-label={t('close')} title={t('closeHideHint')} onClick={props.onClose}>
        <Icon name="close" />
      </button>
    </div>
  );
}

/**
 * Stands in for a title bar that could not be shown: without it a frameless window could be
 * neither moved nor closed.
 */
export function FallbackTitleBar(props: Pick<TitleBarProps, 'nativeDecorations' | 'onMinimize' | 'onClose'>): ReactElement {
  return (
    <header className="title-bar" data-failed="true" data-drag-region={props.nativeDecorations ? undefined : 'true'}>
      <FailedView view="title bar" />
      {props.nativeDecorations ? null : <WindowButtons onMinimize={props.onMinimize} onClose={props.onClose} />}
    </header>
  );
}
