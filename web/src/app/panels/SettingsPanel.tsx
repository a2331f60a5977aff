// The settings panel's place in the chat window; its sections are built with the settings panel.
import type { ReactElement } from 'react';
import { useTranslate } from '../../i18n';
import { PanelFrame } from './PanelFrame';
import type { SettingsPanelProps } from './types';

export default function SettingsPanel(props: SettingsPanelProps): ReactElement {
  const t = useTranslate();
  return (
    <PanelFrame name="settings" title={t('settings')} onClose={props.onClose}>
      <div data-section={props.section} data-focus-diagnostics={props.focusDiagnostics ? 'true' : undefined} />
    </PanelFrame>
  );
}
