// The General section: context capture, the user's own instructions, answer length and sounds.
import type { ReactElement } from 'react';
import { useTranslate } from '../../i18n';
import { DEFAULT_SETTINGS } from '../../settings';
import { Card, Row, SwitchRow, SegmentedRow, useConfirmation } from './controls';
import { groupSetter, type SectionProps } from './sectionProps';

export function GeneralSection({ settings, update, texts, caps }: SectionProps): ReactElement {
  const t = useTranslate();
  const [ask, confirmation] = useConfirmation();
  const setShortcuts = groupSetter(update, 'shortcuts');
  const setGeneral = groupSetter(update, 'general');
  const g = settings.general;
  return (
    <>
      <Card title={texts.contextCapture} name="context-capture">
        <SwitchRow label={texts.captureScreen} name="capture-screenshot" checked={settings.shortcuts.captureScreenshot} onChange={(v) => setShortcuts({ captureScreenshot: v })} />
        {caps?.selectedText === false ? (
          <p className="settings-note">{texts.selectedTextUnavailable}</p>
        ) : (
          <SwitchRow label={texts.useSelectedText} name="use-selected-text" checked={settings.shortcuts.useSelectedText} onChange={(v) => setShortcuts({ useSelectedText: v })} />
        )}
        {caps?.selectedFiles === false ? (
          <p className="settings-note">{texts.selectedFilesUnavailable}</p>
        ) : (
          <SwitchRow label={texts.useSelectedFiles} name="use-selected-files" checked={settings.shortcuts.useExplorerFiles} onChange={(v) => setShortcuts({ useExplorerFiles: v })} />
        )}
      </Card>
      <Card
        title={texts.customInstructions}
        name="custom-instructions"
        action={
          <button
            type="button"
            className="text-button"
            aria-label={texts.resetPromptToDefault}
            title={texts.resetToDefault}
            onClick={() =>
              ask({
                title: t('confirmPromptResetTitle'),
                body: t('confirmPromptResetBody'),
                action: t('confirmActionReset'),
                run: () => update((s) => ({ ...s, prompts: { ...s.prompts, systemPrompt: DEFAULT_SETTINGS.prompts.systemPrompt } })),
              })
            }
          >
            ↺
          </button>
        }
      >
        <textarea
          className="settings-textarea"
          aria-label={texts.customInstructions}
          data-input="system-prompt"
          value={settings.prompts.systemPrompt}
          onChange={(e) => update((s) => ({ ...s, prompts: { ...s.prompts, systemPrompt: e.target.value } }))}
        />
        <SegmentedRow
          label={texts.answerLength}
          name="response-length"
          value={g.responseLength}
          choices={[
            { value: 'minimal', label: texts.minimal },
            { value: 'short', label: texts.short },
            { value: 'normal', label: texts.normal },
          ]}
          onChange={(v) => setGeneral({ responseLength: v })}
        />
      </Card>
      <Card title={texts.audioSignals} name="audio">
        <SwitchRow label={texts.playSounds} name="sound-enabled" checked={g.soundEnabled} onChange={(v) => setGeneral({ soundEnabled: v })} />
        {g.soundEnabled ? (
          <>
            <Row label={texts.volume}>
              <input
                type="range"
                min={0}
                max={100}
                step={5}
                className="settings-range"
                aria-label={texts.volume}
                value={g.soundVolume}
                onChange={(e) => setGeneral({ soundVolume: Number(e.target.value) })}
              />
              <span className="settings-value">{g.soundVolume}%</span>
            </Row>
            <SegmentedRow
              label={texts.soundStyle}
              name="sound-style"
              value={g.soundStyle}
              choices={[
                { value: 'clean', label: texts.clean },
                { value: 'water', label: texts.water },
                { value: 'beep', label: texts.beep },
              ]}
              onChange={(v) => setGeneral({ soundStyle: v })}
            />
          </>
        ) : null}
      </Card>
      {confirmation}
    </>
  );
}
