// The history panel's place in the chat window; its list is built with the history panel.
import type { ReactElement } from 'react';
import { useTranslate } from '../../i18n';
import { PanelFrame } from './PanelFrame';
import type { HistoryPanelProps } from './types';

export default function HistoryPanel(props: HistoryPanelProps): ReactElement {
  const t = useTranslate();
  return <PanelFrame name="history" title={t('history')} onClose={props.onClose} />;
}
