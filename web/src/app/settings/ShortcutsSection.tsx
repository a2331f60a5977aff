// The Shortcuts section: the three main shortcuts and one per chip, each recorded by pressing it.
import type { ReactElement } from 'react';
import type { PrimaryModifier } from '../../keyboard/accelerators';
import type { ShortcutRecording } from '../../keyboard/ShortcutRecorder';
import { ShortcutRecorder } from '../../keyboard/ShortcutRecorder';
import { Card, Toggle } from './controls';
import { CHIP_SHORTCUTS, MAIN_SHORTCUTS, shortcutEntry, shortcutName, withShortcut, type ShortcutId } from './recorder';
import type { SectionProps } from './sectionProps';

export const primaryOf = (caps: SectionProps['caps']): PrimaryModifier => (caps?.primaryModifier === 'meta' ? 'meta' : 'ctrl');

export function ShortcutsSection(props: SectionProps & { recorder: ShortcutRecording<ShortcutId> }): ReactElement {
  const { settings, update, texts, recorder } = props;
  const row = (id: ShortcutId) => {
    const entry = shortcutEntry(settings, id);
    const name = shortcutName(settings, id, texts);
    const blank = entry.accelerator.trim() === '';
    return (
      <div className="settings-shortcut" key={id} data-shortcut={id}>
        <ShortcutRecorder label={name} shortcut={entry} recording={recorder.recording === id} onToggle={() => recorder.toggle(id)}>
          <Toggle
            label={`${name} ${texts.enabled}`}
            checked={entry.enabled}
            disabled={blank}
            title={blank ? texts.chooseShortcutFirst : undefined}
            onChange={(enabled) => update((s) => withShortcut(s, id, { ...shortcutEntry(s, id), enabled }))}
          />
        </ShortcutRecorder>
      </div>
    );
  };
  return (
    <>
      <Card name="main-shortcuts">{MAIN_SHORTCUTS.map(row)}</Card>
      <Card title={texts.chipShortcuts} name="chip-shortcuts">
        {CHIP_SHORTCUTS.map(row)}
      </Card>
    </>
  );
}
