// The Advanced section: five collapsible cards, all closed at first (Maintenance open when the
// panel was asked to show the diagnostics options).
import { useEffect, useState, type ReactElement, type ReactNode } from 'react';
import { useTranslate } from '../../i18n';
import { INSERT_METHODS, type InsertMethod, type RetentionDays, type ScreenshotMethod } from '../../settings';
import { Collapsible, Row, SwitchRow, Segmented, SegmentedRow, SelectRow, useConfirmation, type Choice } from './controls';
import type { LegalDocument } from '../account/legalLinks';
import { LEGAL_DOCUMENTS, openLegalDocument, openSupportMail } from './links';
import { switchToByok, switchToManaged } from './modelSource';
import { groupSetter, type SectionProps } from './sectionProps';
import type { PanelTexts } from './texts';

export type AdvancedCard = 'system' | 'history' | 'provider' | 'help' | 'maintenance';

/** The start-with-Windows value: read once per panel, and again after every switch. */
export interface StartupSwitch {
  value: boolean | null;
  read(): void;
  set(enabled: boolean): void;
}

export interface AdvancedProps extends SectionProps {
  focusDiagnostics: boolean;
  startup: StartupSwitch;
  signedIn: boolean;
  onSignIn(): void;
  onStartIntroduction(): void;
  /** The Maintenance card's content below the diagnostics switch: updates, reset, development. */
  maintenance: ReactNode;
}

const INSERT_LABELS: Record<InsertMethod, keyof PanelTexts> = {
  auto: 'automatic',
  paste_ctrl_v: 'ctrlV',
  paste_ctrl_shift_v: 'ctrlShiftV',
  paste_shift_insert: 'shiftInsert',
  send_input: 'typeDirectly',
};

/** The insertion methods on offer: the report's and the stored one, in the fixed order. */
export function insertMethodChoices(caps: SectionProps['caps'], stored: InsertMethod, texts: PanelTexts): Choice<InsertMethod>[] {
  const reported = Array.isArray(caps?.insertMethods) ? (caps.insertMethods as unknown[]) : [];
  return INSERT_METHODS.filter((m) => m === stored || reported.includes(m)).map((m) => ({ value: m, label: texts[INSERT_LABELS[m]] as string }));
}

export type ScreenshotChoices = { kind: 'unavailable' } | { kind: 'choices'; value: ScreenshotMethod; choices: Choice<ScreenshotMethod>[] };

/** The screenshot methods the capability report allows; a stored "auto" shows as System where there is no automatic default. */
export function screenshotChoices(caps: SectionProps['caps'], stored: ScreenshotMethod, texts: PanelTexts): ScreenshotChoices {
  const system = caps?.systemScreenshot !== false;
  if (caps?.screenshotMethodDefault === 'auto') {
    const choices: Choice<ScreenshotMethod>[] = [
      { value: 'auto', label: texts.automatic },
      { value: 'system', label: texts.portalSystem, disabled: !system, title: system ? undefined : texts.portalUnavailable },
      ...(caps.cosmicScreenshot === true ? [{ value: 'cosmic' as const, label: texts.cosmic }] : []),
      { value: 'overlay', label: texts.overlay },
    ];
    return { kind: 'choices', value: stored, choices };
  }
  if (!system) return { kind: 'unavailable' };
  return {
    kind: 'choices',
    value: stored === 'overlay' ? 'overlay' : 'system',
    choices: [
      { value: 'system', label: texts.system },
      { value: 'overlay', label: texts.overlay },
    ],
  };
}

const LEGAL: readonly [LegalDocument, keyof PanelTexts][] = [
  [LEGAL_DOCUMENTS.terms, 'termsOfService'],
  [LEGAL_DOCUMENTS.privacy, 'privacyPolicy'],
  [LEGAL_DOCUMENTS.legalNotice, 'legalNotice'],
  [LEGAL_DOCUMENTS.withdrawal, 'withdrawalPolicy'],
  [LEGAL_DOCUMENTS.licenses, 'licenseNotices'],
];

export function AdvancedSection(props: AdvancedProps): ReactElement {
  const { settings, update, texts, caps, startup } = props;
  const t = useTranslate();
  const [ask, confirmation] = useConfirmation();
  const [open, setOpen] = useState<ReadonlySet<AdvancedCard>>(() => new Set(props.focusDiagnostics ? ['maintenance'] : []));
  const card = (name: AdvancedCard, title: string, children: ReactNode) => (
    <Collapsible
      name={name}
      title={title}
      open={open.has(name)}
      onToggle={(now) =>
        setOpen((current) => {
          const next = new Set(current);
          if (now) next.add(name);
          else next.delete(name);
          return next;
        })
      }
    >
      {children}
    </Collapsible>
  );
  const setGeneral = groupSetter(update, 'general');
  const setAdvanced = groupSetter(update, 'advanced');
  const setHistory = groupSetter(update, 'history');

  const systemOpen = open.has('system');
  useEffect(() => {
    if (systemOpen && caps?.startup !== false) startup.read();
  }, [systemOpen, caps?.startup]);

  const shots = screenshotChoices(caps, settings.advanced.screenshotMethod, texts);
  const inserts = insertMethodChoices(caps, settings.advanced.insertMethod, texts);
  const byok = settings.modelSource === 'byok';
  const language = settings.general.language;

  return (
    <>
      {card(
        'system',
        texts.systemAndStartup,
        <>
          <SwitchRow label={texts.adaptToContext} name="adapt" checked={settings.advanced.adaptToContext} onChange={(v) => setAdvanced({ adaptToContext: v })} />
          {caps?.startup === false ? (
            <p className="settings-note">{texts.startupUnavailable}</p>
          ) : startup.value !== null ? (
            <SwitchRow label={texts.startWithWindows} name="startup" checked={startup.value} onChange={startup.set} />
          ) : null}
          <SwitchRow label={texts.keepRunningInTray} name="tray" checked={settings.general.keepRunningInTray} onChange={(v) => setGeneral({ keepRunningInTray: v })} />
          <SwitchRow label={texts.alwaysOnTop} name="on-top" checked={settings.general.alwaysOnTop} onChange={(v) => setGeneral({ alwaysOnTop: v })} />
          {shots.kind === 'unavailable' ? (
            <p className="settings-note">{texts.screenshotPickerUnavailable}</p>
          ) : (
            <Row label={texts.screenshotMethod} note={caps?.systemScreenshot === false && shots.choices.some((c) => c.disabled) ? texts.portalUnavailable : undefined}>
              <Segmented label={texts.screenshotMethod} name="screenshot" value={shots.value} choices={shots.choices} onChange={(v) => setAdvanced({ screenshotMethod: v })} />
            </Row>
          )}
          {caps?.fileSelectionMethodDefault === 'shell' ? (
            <SegmentedRow
              label={texts.fileSelection}
              name="file-selection"
              value={settings.advanced.fileSelectionMethod}
              choices={[
                { value: 'shell', label: texts.direct },
                { value: 'clipboard', label: texts.clipboard },
              ]}
              onChange={(v) => setAdvanced({ fileSelectionMethod: v })}
            />
          ) : null}
          {inserts.length > 1 ? (
            <SelectRow label={texts.insertionMethod} name="insert" value={settings.advanced.insertMethod} choices={inserts} onChange={(v) => setAdvanced({ insertMethod: v })} />
          ) : null}
        </>,
      )}
      {card(
        'history',
        texts.history,
        <>
          <SwitchRow label={texts.saveChats} name="save-sessions" checked={settings.history.saveSessions} onChange={(v) => setHistory({ saveSessions: v })} />
          {settings.history.saveSessions ? (
            <Row label={`${texts.keepChatsFor} (${texts.days})`}>
              <Segmented<RetentionDays>
                label={texts.keepChatsFor}
                name="retention"
                value={settings.history.retentionDays}
                choices={[
                  { value: 7, label: '7' },
                  { value: 30, label: '30' },
                  { value: 60, label: '60' },
                  { value: 'forever', label: '∞' },
                ]}
                onChange={(v) => setHistory({ retentionDays: v })}
              />
            </Row>
          ) : null}
        </>,
      )}
      {card(
        'provider',
        texts.aiProvider,
        <>
          <Segmented
            label={texts.aiProvider}
            name="model-source"
            value={settings.modelSource}
            choices={[
              { value: 'ruvadi', label: texts.managedSource },
              { value: 'byok', label: texts.customProvider },
            ]}
            onChange={(v) => {
              if (v === 'ruvadi') update(switchToManaged);
              else ask({ title: t('confirmByokTitle'), body: t('confirmByokBody'), action: t('confirmByokAction'), danger: false, run: () => update(switchToByok) });
            }}
          />
          <p className="settings-note">{byok ? texts.byokNote : texts.managedNote}</p>
          {!byok && !props.signedIn ? (
            <Row label={texts.signInAndStart}>
              <button type="button" className="text-button primary" onClick={props.onSignIn}>
                {texts.signIn}
              </button>
            </Row>
          ) : null}
        </>,
      )}
      {card(
        'help',
        texts.helpLegal,
        <>
          <Row label={texts.introduction}>
            <button type="button" className="text-button" onClick={props.onStartIntroduction}>
              {texts.showAgain}
            </button>
          </Row>
          <div className="settings-links">
            <button type="button" className="text-button" onClick={() => void openSupportMail()}>
              {texts.support}
            </button>
            {LEGAL.map(([document, label]) => (
              <button key={document.en} type="button" className="text-button" onClick={() => openLegalDocument(document, language)}>
                {texts[label] as string}
              </button>
            ))}
          </div>
        </>,
      )}
      {card(
        'maintenance',
        texts.maintenance,
        props.maintenance,
      )}
      {confirmation}
    </>
  );
}
