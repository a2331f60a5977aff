// The settings panel: a side bar with the sections and a main area with the active one. It
// never saves by itself; every control hands a new settings object to the window's update call.
import { useEffect, useMemo, useRef, useState, type ReactElement } from 'react';
import { getAppMetadata, getStartupWithWindows, setStartupWithWindows } from '../../bridge';
import { useShortcutRecorder } from '../../keyboard/ShortcutRecorder';
import { whenIdle } from '../../shell/scheduleDaily';
import { ViewBoundary } from '../../notices/ViewBoundary';
import { usePlatformCapabilities } from '../../shell/usePlatformCapabilities';
import { AccountSection } from '../settings/AccountSection';
import { AdvancedSection, type StartupSwitch } from '../settings/AdvancedSection';
import { AppearanceSection } from '../settings/AppearanceSection';
import { ChipsSection } from '../settings/ChipsSection';
import { trapTab, firstFocusable } from '../settings/focusTrap';
import { GeneralSection } from '../settings/GeneralSection';
import { openSupportMail } from '../settings/links';
import { Maintenance } from '../settings/Maintenance';
import { ModelsSection } from '../settings/ModelsSection';
import { otherShortcuts, shortcutEntry, withShortcut, type ShortcutId } from '../settings/recorder';
import { primaryOf, ShortcutsSection } from '../settings/ShortcutsSection';
import { SectionIcon } from '../settings/icons';
import { useAccountState } from '../settings/useAccountState';
import { panelTexts, type PanelTexts } from '../settings/texts';
import type { SectionProps } from '../settings/sectionProps';
import { ResetApp, Updates } from '../settings/UpdatesAndReset';
import type { SettingsPanelProps, SettingsSection } from './types';
import '../settings/settings.css';

const GROUP: readonly SettingsSection[] = ['General', 'Models', 'Shortcuts', 'Chips', 'Appearance', 'Advanced'];
const SECTION_TEXT: Record<SettingsSection, keyof PanelTexts> = {
  General: 'general',
  Models: 'models',
  Shortcuts: 'shortcuts',
  Chips: 'chips',
  Appearance: 'appearance',
  Advanced: 'advanced',
  Account: 'account',
};

/** Models exists only for own providers; asked for otherwise, Advanced shows. */
export function shownSection(section: SettingsSection, byok: boolean): SettingsSection {
  return section === 'Models' && !byok ? 'Advanced' : section;
}

/** The start-with-Windows value of this panel: read on first need and after every switch. */
function useStartupSwitch(): StartupSwitch {
  const [value, setValue] = useState<boolean | null>(null);
  const asked = useRef(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => void (live.current = false);
  }, []);
  return useMemo(() => {
    const read = () =>
      void getStartupWithWindows().then(
        (enabled) => live.current && setValue(enabled === true),
        () => live.current && setValue(false),
      );
    return {
      value,
      read() {
        if (asked.current) return;
        asked.current = true;
        read();
      },
      set(enabled: boolean) {
        void setStartupWithWindows(enabled).then(read, read);
      },
    };
  }, [value]);
}

function useFooterText(): string {
  const [text, setText] = useState('…');
  useEffect(() => {
    let live = true;
    const cancel = whenIdle(() => {
      getAppMetadata().then(
        (meta) => {
          if (!live || typeof meta?.version !== 'string') return;
          const channel = meta.distribution_channel === 'direct' && meta.os === 'windows' ? 'Windows' : String(meta.distribution_channel ?? '');
          setText(channel ? `${meta.version} · ${channel}` : meta.version);
        },
        () => {},
      );
    });
    return () => {
      live = false;
      cancel();
    };
  }, []);
  return text;
}

export default function SettingsPanel(props: SettingsPanelProps): ReactElement {
  const { settings, update } = props;
  const texts = panelTexts(settings.general.language);
  const caps = usePlatformCapabilities();
  const byok = settings.modelSource === 'byok';
  const account = useAccountState();
  const startup = useStartupSwitch();
  const footer = useFooterText();
  const root = useRef<HTMLElement>(null);
  const latest = useRef(settings);
  latest.current = settings;

  const [asked, setAsked] = useState<SettingsSection>(props.section);
  useEffect(() => setAsked(props.section), [props.section]);
  const active = shownSection(asked, byok);
  const [visited, setVisited] = useState<ReadonlySet<SettingsSection>>(() => new Set([active]));
  if (!visited.has(active)) setVisited(new Set([...visited, active]));

  const recorder = useShortcutRecorder<ShortcutId>({
    others: (id) => otherShortcuts(latest.current, id, panelTexts(latest.current.general.language)),
    primary: primaryOf(caps),
    onRecorded: (id, accelerator) =>
      update((s) => {
        const { warning: _stale, ...entry } = shortcutEntry(s, id);
        return withShortcut(s, id, { ...entry, accelerator });
      }),
    onRecordingChange: props.onShortcutRecording,
  });

  useEffect(() => {
    firstFocusable(root.current)?.focus();
  }, []);

  const sectionProps: SectionProps = { settings, update, texts, caps };
  const section = (name: SettingsSection): ReactElement | null => {
    switch (name) {
      case 'General':
        return <GeneralSection {...sectionProps} />;
      case 'Models':
        return byok ? <ModelsSection settings={settings} update={update} texts={texts} /> : null;
      case 'Shortcuts':
        return <ShortcutsSection {...sectionProps} recorder={recorder} />;
      case 'Chips':
        return <ChipsSection {...sectionProps} />;
      case 'Appearance':
        return <AppearanceSection {...sectionProps} />;
      case 'Advanced':
        return (
          <AdvancedSection
            {...sectionProps}
            focusDiagnostics={props.focusDiagnostics}
            startup={startup}
            signedIn={account.session !== null}
            onSignIn={() => setAsked('Account')}
            onStartIntroduction={props.onStartIntroduction}
            maintenance={
              <Maintenance
                {...sectionProps}
                focusDiagnostics={props.focusDiagnostics}
                updates={<Updates {...sectionProps} />}
                reset={<ResetApp {...sectionProps} />}
              />
            }
          />
        );
      case 'Account':
        return <AccountSection settings={settings} />;
    }
  };

  const email = account.session?.email?.trim() ?? '';
  const navButton = (name: SettingsSection) => (
    <button
      key={name}
      type="button"
      className="settings-nav-item"
      data-section={name}
      aria-current={active === name ? 'page' : undefined}
      onClick={() => setAsked(name)}
    >
      <SectionIcon name={name} />
      <span>{texts[SECTION_TEXT[name]] as string}</span>
    </button>
  );

  return (
    <section
      ref={root}
      className="panel settings-panel"
      data-panel="settings"
      role="dialog"
      aria-label={texts.settings}
      onKeyDown={(e) => trapTab(e.nativeEvent, root.current)}
    >
      <nav className="settings-sidebar" aria-label={texts.settings}>
        <button type="button" className="settings-back" aria-label={texts.backToApp} title={texts.backToApp} onClick={props.onClose}>
          <span aria-hidden="true">←</span>
          <span>{texts.back}</span>
        </button>
        <p className="settings-group">{texts.settings}</p>
        {GROUP.filter((name) => name !== 'Models' || byok).map(navButton)}
        <button type="button" className="settings-nav-item" data-action="support" onClick={() => void openSupportMail()}>
          <SectionIcon name="Support" />
          <span>{texts.support}</span>
        </button>
        <span className="settings-sidebar-fill" />
        <button
          type="button"
          className="settings-nav-item settings-account-button"
          data-section="Account"
          aria-current={active === 'Account' ? 'page' : undefined}
          title={account.session ? email : undefined}
          onClick={() => setAsked('Account')}
        >
          {account.session ? (
            <span className="settings-badge" aria-hidden="true">
              {email ? email.charAt(0).toUpperCase() : '?'}
            </span>
          ) : (
            <SectionIcon name="Account" />
          )}
          <span>{account.session ? texts.account : texts.signIn}</span>
        </button>
      </nav>
      <div className="settings-main">
        <h2 className="settings-heading">{texts[SECTION_TEXT[active]] as string}</h2>
        {[...visited].map((name) => (
          <div key={name} className="settings-section" data-section-content={name} hidden={name !== active}>
            <ViewBoundary view={`settings section ${name}`}>{section(name)}</ViewBoundary>
          </div>
        ))}
        <footer className="settings-footer">
          <span>{texts.vendor}</span>
          <span>
            {texts.version} {footer}
          </span>
        </footer>
      </div>
    </section>
  );
}
