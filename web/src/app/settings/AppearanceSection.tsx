// The Appearance section: theme, accent colour, interface scale and language.
import type { ReactElement } from 'react';
import type { AppSettings } from '../../settings';
import { Card, SegmentedRow, SelectRow, type Choice } from './controls';
import { groupSetter, type SectionProps } from './sectionProps';

const SCALES = [90, 100, 110, 125] as const;

export function AppearanceSection({ settings, update, texts, caps }: SectionProps): ReactElement {
  const g = settings.general;
  const setGeneral = groupSetter(update, 'general');
  const systemColors = caps?.systemColors !== false;
  const accents: Choice<AppSettings['general']['accentSource']>[] = systemColors
    ? [
        { value: 'system', label: texts.systemColor },
        { value: 'app', label: texts.appBlue },
      ]
    : [{ value: 'app', label: texts.appBlue }];
  return (
    <Card name="appearance">
      <SegmentedRow
        label={texts.theme}
        name="theme"
        value={g.theme}
        choices={[
          { value: 'system', label: texts.system },
          { value: 'light', label: texts.light },
          { value: 'dark', label: texts.dark },
        ]}
        onChange={(v) => setGeneral({ theme: v })}
      />
      <SelectRow
        label={texts.accentColor}
        name="accent"
        value={systemColors ? g.accentSource : 'app'}
        choices={accents}
        onChange={(v) => setGeneral({ accentSource: v })}
        note={systemColors ? undefined : texts.systemColorsUnavailable}
      />
      <SegmentedRow
        label={texts.interfaceScale}
        name="scale"
        value={g.interfaceScale}
        choices={SCALES.map((v) => ({ value: v, label: `${v}%` }))}
        onChange={(v) => setGeneral({ interfaceScale: v })}
      />
      <SelectRow
        label={texts.language}
        name="language"
        value={g.language}
        choices={[
          { value: 'en', label: 'English' },
          { value: 'de', label: 'Deutsch' },
        ]}
        onChange={(v) => setGeneral({ language: v })}
      />
    </Card>
  );
}
