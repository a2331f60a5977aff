// The sign-in view: Google or an e-mail link, the resend countdown, and a code typed by hand
// when the link does not reach the program. Shown by the onboarding and by the account page.
import { useEffect, useId, useState, type FormEvent, type InputHTMLAttributes, type ReactElement } from 'react';
import { logFrontendDiagnostics } from '../../bridge/diagnostics';
import { useTranslate } from '../../i18n/useTranslate';
import { useViewTexts } from './viewTexts';
import { notify } from '../../notices/store';
import { AccountError, accountController, type AccountController } from '../../account/accountController';
import { LegalLinks } from './legalLinks';
import './account.css';

export const RESEND_COUNTDOWN_SECONDS = 60;

export type SignInStage = 'form' | 'sent' | 'google';

export interface SignInViewProps {
  /** The service base URL the sign-in goes to. */
  serviceBaseUrl: string;
  /** Replaces the heading. */
  title?: string;
  /** Told whether a sign-in was started. */
  onStarted?(started: boolean): void;
  account?: AccountController;
}

type Running = 'send' | 'google' | 'code' | null;

export function SignInView(props: SignInViewProps): ReactElement {
  const t = useTranslate();
  const v = useViewTexts();
  const account = props.account ?? accountController();
  const ids = useId();
  const [stage, setStage] = useState<SignInStage>('form');
  const [email, setEmail] = useState('');
  const [consent, setConsent] = useState(false);
  const [code, setCode] = useState('');
  const [codeEntry, setCodeEntry] = useState(false);
  const [running, setRunning] = useState<Running>(null);
  const [resendAt, setResendAt] = useState(0);
  const [now, setNow] = useState(Date.now);
  const [error, setError] = useState<string | null>(null);

  // Counted from a deadline, so a late tick never stretches the wait.
  const countdown = Math.max(0, Math.ceil((resendAt - now) / 1000));
  const counting = countdown > 0;
  useEffect(() => {
    if (!counting) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [counting]);
  const setCountdown = (seconds: number) => {
    const start = Date.now();
    setNow(start);
    setResendAt(start + seconds * 1000);
  };

  const failureText = (failure: unknown) => (failure instanceof AccountError && failure.message) || t('accountLoginFailed');

  const send = async (e?: FormEvent) => {
    e?.preventDefault();
    const address = email.trim();
    if (address === '' || running !== null || countdown > 0) return;
    setRunning('send');
    setError(null);
    try {
      await account.startMagicLink(props.serviceBaseUrl, address, consent ? { retentionConsent: true } : {});
      setStage('sent');
      setCountdown(RESEND_COUNTDOWN_SECONDS);
      props.onStarted?.(true);
      notify({ key: 'account-auth-started', kind: 'success', text: t('accountLinkSentNotice') });
      void logFrontendDiagnostics('info', 'signin: login submitted').catch(() => null);
    } catch (failure) {
      if (failure instanceof AccountError && failure.retryAfterSeconds !== undefined) {
        setCountdown(failure.retryAfterSeconds);
      } else {
        props.onStarted?.(false);
        setError(failureText(failure));
      }
    } finally {
      setRunning(null);
    }
  };

  const google = async () => {
    if (running !== null) return;
    setRunning('google');
    setError(null);
    try {
      await account.startGoogleSignIn(props.serviceBaseUrl, consent ? { retentionConsent: true } : {});
      setStage('google');
      notify({ key: 'account-auth-started', kind: 'success', text: t('accountGoogleOpenedNotice') });
      props.onStarted?.(true);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setRunning(null);
    }
  };

  const confirmCode = async (e: FormEvent) => {
    e.preventDefault();
    if (running !== null || code.trim() === '') return;
    setRunning('code');
    setError(null);
    try {
      await account.redeemCode(props.serviceBaseUrl, code.trim());
      setCode('');
    } catch {
      setError(t('accountCodeInvalid'));
    } finally {
      setRunning(null);
    }
  };

  const otherAddress = () => {
    setStage('form');
    setEmail('');
    setConsent(false);
    setCode('');
    setCodeEntry(false);
    setCountdown(0);
    setError(null);
  };

  const busy = running !== null;
  const countdownText = countdown > 0 ? String(t('onboardingResendCountdown')(countdown)) : null;
  const sendLabel = running === 'send' ? v.signInRunning : (countdownText ?? v.signInSendLink);

  const field = (id: string, value: string, set: (value: string) => void, rest: InputHTMLAttributes<HTMLInputElement>) => (
    <input id={id} className="signin-input" value={value} disabled={busy} onChange={(e) => set(e.target.value)} {...rest} />
  );

  const codeForm = (
    <form className="signin-code" onSubmit={(e) => void confirmCode(e)}>
      <label htmlFor={`${ids}-code`}>{v.signInCodeLabel}</label>
      {field(`${ids}-code`, code, setCode, { inputMode: 'numeric', autoComplete: 'one-time-code', placeholder: t('accountCodePlaceholder') })}
      <button type="submit" className="text-button primary" disabled={busy}>
        {running === 'code' ? v.signInRunning : v.signInConfirmCode}
      </button>
    </form>
  );
  const linkNotWorking = codeEntry ? (
    codeForm
  ) : (
    <button type="button" className="link-button" onClick={() => setCodeEntry(true)}>
      {v.signInLinkNotWorking}
    </button>
  );

  return (
    <div className="signin-view" data-stage={stage}>
      <h2 className="signin-title" tabIndex={-1}>{props.title ?? v.signInTitle}</h2>
      {stage === 'sent' ? (
        <div className="signin-sent">
          <p role="status">{t('accountLinkSent')}</p>
          <button type="button" className="text-button primary" disabled={busy || countdown > 0} onClick={() => void send()}>
            {running === 'send' ? v.signInRunning : v.signInSendAgain}
            {countdownText && running !== 'send' ? ` (${countdownText})` : null}
          </button>
          <button type="button" className="link-button" disabled={busy} onClick={otherAddress}>
            {v.signInOtherAddress}
          </button>
          {linkNotWorking}
        </div>
      ) : (
        <>
          <button type="button" className="text-button signin-google" disabled={busy} onClick={() => void google()}>
            {t('accountGoogleSignIn')}
          </button>
          <div className="signin-divider" role="separator">
            <span>{v.signInOrByEmail}</span>
          </div>
          <form className="signin-form" noValidate onSubmit={(e) => void send(e)}>
            <label className="sr-only" htmlFor={`${ids}-email`}>
              {t('accountEmail')}
            </label>
            {field(`${ids}-email`, email, setEmail, { type: 'email', autoComplete: 'email', placeholder: t('accountEmailPlaceholder') })}
            <label className="check">
              <input type="checkbox" checked={consent} disabled={busy} onChange={(e) => setConsent(e.target.checked)} />
              {t('retentionEmailConsent')}
            </label>
            <button type="submit" className="text-button primary" disabled={busy || countdown > 0}>
              {sendLabel}
            </button>
          </form>
          {stage === 'google' ? linkNotWorking : null}
        </>
      )}
      {error ? (
        <p className="signin-error" role="alert">
          {error}
        </p>
      ) : null}
      <LegalLinks />
    </div>
  );
}
