// The onboarding: an introduction with the two main shortcuts and start with Windows, then the
// sign-in, which can wait. Completing it hands the settings back once, with onboarding done.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactElement } from 'react';
import { accountController, type AccountController } from '../../account/accountController';
import { logFrontendDiagnostics } from '../../bridge/diagnostics';
import { getStartupWithWindows, setStartupWithWindows } from '../../bridge/system';
import { dragWindowFrom } from '../windowDrag';
import { BUILD_SERVICE_BASE_URL } from '../../engine/serviceBase';
import { useTranslate } from '../../i18n/useTranslate';
import { useViewTexts } from '../account/viewTexts';
import type { PrimaryModifier } from '../../keyboard/accelerators';
import { ShortcutRecorder, useShortcutRecorder } from '../../keyboard/ShortcutRecorder';
import type { AppSettings } from '../../settings/defaults';
import { usePlatformCapabilities } from '../../shell/usePlatformCapabilities';
import { LegalLinks } from '../account/legalLinks';
import { SignInView } from '../account/SignInView';
import type { OnboardingPanelProps } from '../panels/types';
import { KeyCapIllustration } from './KeyCapIllustration';
import './onboarding.css';

type Screen = 'intro' | 'login';
type RecordedId = 'context' | 'blank';
const SHORTCUT_LABELS = { context: 'shortcutContext', blank: 'shortcutBlank', focusLast: 'shortcutFocusLast' } as const;

/** Presses here never move the window. */
const INTERACTIVE = 'button, a, input, textarea, select, label, [role="button"], [contenteditable]:not([contenteditable="false"])';

const quietly = (p: Promise<unknown>) => void p.catch(() => null);

export function OnboardingDialog(props: OnboardingPanelProps & { account?: AccountController }): ReactElement {
  const t = useTranslate();
  const v = useViewTexts();
  const caps = usePlatformCapabilities();
  const account = props.account ?? accountController();
  // Whether this user finished an onboarding before decides what the switch starts with.
  const returning = useRef(props.settings.onboardingCompleted).current;
  const [screen, setScreen] = useState<Screen>('intro');
  const [signedIn, setSignedIn] = useState(() => account.getAccountState().session !== null);
  const [startWithWindows, setStartWithWindows] = useState<boolean | null>(returning ? null : true);
  const [startChanged, setStartChanged] = useState(!returning);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  const completed = useRef(false);
  const dialog = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;

  const recorder = useShortcutRecorder<RecordedId>({
    others: (id) =>
      (Object.keys(SHORTCUT_LABELS) as (keyof typeof SHORTCUT_LABELS)[])
        .filter((other) => other !== id)
        .map((other) => ({ label: String(t(SHORTCUT_LABELS[other])), ...latest.current.settings.shortcuts[other] })),
    primary: caps?.primaryModifier === 'meta' || caps?.primaryModifier === 'ctrl' ? (caps.primaryModifier as PrimaryModifier) : undefined,
    onRecorded: (id, accelerator) =>
      latest.current.update((s) => {
        const { warning: _cleared, ...entry } = s.shortcuts[id];
        return { ...s, shortcuts: { ...s.shortcuts, [id]: { ...entry, accelerator } } };
      }),
  });

  const complete = () => {
    if (completed.current) return;
    completed.current = true;
    recorder.stop();
    quietly(logFrontendDiagnostics('info', 'onboarding: completed'));
    latest.current.onComplete({ ...latest.current.settings, onboardingCompleted: true } satisfies AppSettings);
  };

  useEffect(() => account.onAccountChanged((state) => setSignedIn(state.session !== null)), [account]);

  useEffect(() => {
    if (!returning) return;
    let live = true;
    getStartupWithWindows().then(
      (enabled) => live && setStartWithWindows(Boolean(enabled)),
      () => live && setError(t('onboardingStartupReadFailed')),
    );
    return () => {
      live = false;
    };
    // Read once per dialog.
  }, []);

  useEffect(() => {
    dialog.current?.querySelector<HTMLElement>('h2')?.focus();
    quietly(logFrontendDiagnostics('info', `onboarding: screen_${screen} viewed`));
  }, [screen]);

  // A session that appears while the sign-in is shown finishes the onboarding.
  useEffect(() => {
    if (screen === 'login' && signedIn) complete();
  });

  const primary = async () => {
    if (saving || recorder.recording !== null) return;
    if (startChanged && startWithWindows !== null) {
      setSaving(true);
      try {
        await setStartupWithWindows(startWithWindows);
      } catch (failure) {
        setSaving(false);
        if (startWithWindows) {
          // Nothing was written, and the refusal may be for good (a program run from a temporary
          // folder): the switch shows that it stays off, says why, and the next press goes on.
          setStartWithWindows(false);
          setStartChanged(false);
          setError(t('onboardingStartupStaysOff')(failure instanceof Error ? failure.message : String(failure)));
        } else {
          setError(t('onboardingStartupSaveFailed'));
        }
        return;
      }
      setSaving(false);
      setError('');
      setStartChanged(false);
    }
    if (account.getAccountState().session !== null) complete();
    else setScreen('login');
  };

  // The dialog is the frameless window's drag region.
  const onMouseDown = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    if (caps?.nativeWindowDecorations !== true) dragWindowFrom(e.nativeEvent, INTERACTIVE);
  };

  const context = props.settings.shortcuts.context;
  return (
    <div
      ref={dialog}
      className="onboarding"
      role="dialog"
      aria-modal="true"
      aria-label={t('onboardingAriaLabel')}
      data-screen={screen}
      data-shortcut-recording={recorder.recording !== null ? 'true' : undefined}
      onMouseDown={onMouseDown}
    >
      {screen === 'intro' ? (
        <div className="onboarding-screen">
          <div className="onboarding-brand rise">
            <h2 tabIndex={-1} className="onboarding-title">
              {t('onboardingIntroTitle')}
            </h2>
            <KeyCapIllustration accelerator={context.accelerator} enabled={context.enabled} />
            <p>{t('onboardingCaptureIntro')}</p>
            <p className="muted">{t('onboardingCaptureHint')}</p>
          </div>
          <div className="onboarding-card rise later">
            {(['context', 'blank'] as const).map((id) => (
              <ShortcutRecorder
                key={id}
                label={String(t(SHORTCUT_LABELS[id]))}
                shortcut={props.settings.shortcuts[id]}
                recording={recorder.recording === id}
                onToggle={() => recorder.toggle(id)}
              />
            ))}
            <label className="onboarding-switch">
              <span>{t('onboardingStartWithWindows')}</span>
              <input
                type="checkbox"
                role="switch"
                checked={startWithWindows === true}
                disabled={startWithWindows === null || saving}
                onChange={(e) => {
                  setStartWithWindows(e.target.checked);
                  setStartChanged(true);
                }}
              />
            </label>
          </div>
          {error ? (
            <p className="onboarding-error" role="alert">
              {error}
            </p>
          ) : null}
          <button
            type="button"
            className="text-button primary onboarding-primary"
            disabled={saving || recorder.recording !== null}
            aria-busy={saving}
            onClick={() => void primary()}
          >
            {signedIn ? t('onboardingStartTour') : t('onboardingContinueLogin')}
          </button>
          <footer className="onboarding-footer rise latest">
            <p>{v.onboardingFooterNotice}</p>
            <LegalLinks />
          </footer>
        </div>
      ) : (
        <div className="onboarding-screen">
          <div className="onboarding-login rise later">
            <SignInView serviceBaseUrl={BUILD_SERVICE_BASE_URL} account={account} />
          </div>
          <div className="onboarding-login-footer">
            <button type="button" className="text-button" onClick={() => setScreen('intro')}>
              {t('onboardingBack')}
            </button>
            <button type="button" className="text-button" onClick={complete}>
              {t('onboardingSignInLater')}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
