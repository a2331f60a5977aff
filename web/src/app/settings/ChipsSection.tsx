// The Chips section: one card per prompt chip with its name, switch, prompt and reset.
import { useState, type ReactElement } from 'react';
import type { ChipId } from '../../bridge';
import { useTranslate } from '../../i18n';
import { DEFAULT_SETTINGS, type AppSettings, type PromptChip } from '../../settings';
import { Card, Toggle, useConfirmation } from './controls';
import { chipName } from './recorder';
import type { SectionProps } from './sectionProps';

const withChip = (settings: AppSettings, id: ChipId, change: (chip: PromptChip) => PromptChip): AppSettings => ({
  ...settings,
  promptChips: settings.promptChips.map((c) => (c.id === id ? change(c) : c)),
});

/** A stored label: trimmed, and an empty one removes the label. */
export function withChipLabel(settings: AppSettings, id: ChipId, text: string): AppSettings {
  return withChip(settings, id, (chip) => {
    const { label: _old, ...rest } = chip;
    const label = text.trim();
    return label === '' ? rest : { ...rest, label };
  });
}

export function ChipsSection({ settings, update, texts }: SectionProps): ReactElement {
  const t = useTranslate();
  const [ask, confirmation] = useConfirmation();
  const [editing, setEditing] = useState<{ id: ChipId; text: string } | null>(null);
  const finish = (store: boolean) => {
    if (store && editing) update((s) => withChipLabel(s, editing.id, editing.text));
    setEditing(null);
  };
  return (
    <>
      {settings.promptChips.map((chip) => {
        const name = chipName(settings, chip.id);
        const title =
          editing?.id === chip.id ? (
            <input
              autoFocus
              className="settings-input"
              aria-label={texts.chipName}
              data-input="chip-name"
              value={editing.text}
              onChange={(e) => setEditing({ id: chip.id, text: e.target.value })}
              onBlur={() => finish(true)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  finish(true);
                } else if (e.key === 'Escape') {
                  // Ends the editing only; the panel stays open.
                  e.preventDefault();
                  e.stopPropagation();
                  finish(false);
                }
              }}
            />
          ) : (
            <span className="settings-chip-name">
              {name}
              <button
                type="button"
                className="icon-button"
                aria-label={texts.renameNamed(name)}
                title={texts.renameChip}
                onClick={() => setEditing({ id: chip.id, text: chip.label ?? name })}
              >
                ✎
              </button>
            </span>
          );
        return (
          <Card
            key={chip.id}
            name={`chip-${chip.id}`}
            title={title}
            action={
              <span className="settings-card-actions">
                <button
                  type="button"
                  className="icon-button"
                  aria-label={texts.resetNamedToDefault(name)}
                  title={texts.resetToDefault}
                  onClick={() =>
                    ask({
                      title: String(t('confirmChipResetTitle')(name)),
                      body: t('confirmChipResetBody'),
                      action: t('confirmActionReset'),
                      run: () => update((s) => withChip(s, chip.id, () => structuredClone(DEFAULT_SETTINGS.promptChips.find((c) => c.id === chip.id)!))),
                    })
                  }
                >
                  ↺
                </button>
                <Toggle label={`${name} ${texts.enabled}`} checked={chip.enabled} onChange={(v) => update((s) => withChip(s, chip.id, (c) => ({ ...c, enabled: v })))} />
              </span>
            }
          >
            <textarea
              className="settings-textarea"
              aria-label={`${name}: ${t('promptChipPrompt')}`}
              value={chip.prompt}
              onChange={(e) => update((s) => withChip(s, chip.id, (c) => ({ ...c, prompt: e.target.value })))}
            />
          </Card>
        );
      })}
      {confirmation}
    </>
  );
}
