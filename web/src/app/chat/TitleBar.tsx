// The title bar: chat actions on the left, the name with the beta chip, and the window buttons.
import type { ReactElement } from 'react';
import { useTranslate } from '../../i18n';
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
      {props.nativeDecorations ? null : (
        <div className="window-buttons">
          {button(t('minimize'), 'minimize', props.onMinimize)}
          {button(t('closeHideHint'), 'close', props.onClose, { 'aria-label': t('close') })}
        </div>
      )}
    </header>
  );
}
