import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, usePageHost } from '../../../test-support/pageHost';
import { json, SERVICE, serveAccount } from '../../../test-support/accountService';
import { createAccountController } from '../../account/accountController';
import { setLanguage } from '../../i18n/language';
import { EN } from '../../i18n/tables';
import { VIEW_TEXTS } from './viewTexts';
import { getNotices } from '../../notices/store';
import { SignInView } from './SignInView';

const host = usePageHost();

async function showView() {
  const account = createAccountController({ saveFile: () => {} });
  await account.initAccount();
  const started: boolean[] = [];
  render(<SignInView serviceBaseUrl={SERVICE} account={account} onStarted={(ok) => started.push(ok)} />);
  return { account, started };
}

async function sendTo(address: string) {
  fireEvent.change(screen.getByPlaceholderText(EN.accountEmailPlaceholder), { target: { value: address } });
  fireEvent.click(screen.getByRole('button', { name: VIEW_TEXTS.en.signInSendLink }));
  await settle();
}

const alert = () => screen.queryByRole('alert')?.textContent ?? null;

beforeEach(() => {
  host.backend
    .answer('get_auth_session', null)
    .answer('take_pending_deep_links', [])
    .answer('auth_login_challenge', { challenge: 'challenge-1', state: 'state-1' });
});


describe('sending a sign-in link', () => {
  it('shows the sent state and lets the link go again only after 60 s', async () => {
    const asked = serveAccount(host.backend, { 'POST /auth/login': () => json(200, {}) });
    const { started } = await showView();
    fireEvent.click(screen.getByRole('checkbox'));
    await sendTo('  ada@example.org ');
    expect(asked.map((r) => r.body)).toEqual([
      { email: 'ada@example.org', state: 'state-1', code_challenge: 'challenge-1', code_challenge_method: 'S256', retention_consent: true, retention_consent_locale: 'en' },
    ]);
    expect(screen.getByText(EN.accountLinkSent)).toBeTruthy();
    expect(started).toEqual([true]);
    expect(getNotices().map((n) => [n.key, n.kind, n.text])).toEqual([['account-auth-started', 'success', EN.accountLinkSentNotice]]);
    expect(host.backend.callsOf('diagnostics_log_frontend').map((c) => c.args)).toContainEqual(
      expect.objectContaining({ source: 'info', message: 'signin: login submitted' }),
    );

    const again = () => screen.getByRole('button', { name: /Send email again/ }) as HTMLButtonElement;
    expect([again().textContent, again().disabled]).toEqual(['Send email again (Send again in 60s)', true]);
    await act(() => vi.advanceTimersByTimeAsync(59_000));
    expect([again().textContent, again().disabled]).toEqual(['Send email again (Send again in 1s)', true]);
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect([again().textContent, again().disabled]).toEqual(['Send email again', false]);
    fireEvent.click(again());
    await settle();
    expect(asked.length).toBe(2);
  });

  it('waits out a rate limit of 12.2 s as 13 s without an error line', async () => {
    serveAccount(host.backend, { 'POST /auth/login': () => json(429, { error: { code: 'email_rate_limited', retry_after: 12.2 } }) });
    const { started } = await showView();
    await sendTo('ada@example.org');
    const send = screen.getByRole('button', { name: 'Send again in 13s' }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    expect(alert()).toBeNull();
    expect(started).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(13_000));
    expect(screen.getByRole('button', { name: VIEW_TEXTS.en.signInSendLink })).toBeTruthy();
  });

  it('shows the failure of any other answer and sends nothing while the address is blank', async () => {
    const asked = serveAccount(host.backend, { 'POST /auth/login': () => json(400, { error: { code: 'invalid_email' } }) });
    const { started } = await showView();
    await sendTo('   ');
    expect(asked).toEqual([]);
    expect(host.backend.callsOf('auth_login_challenge')).toEqual([]);
    await sendTo('ada@');
    expect(alert()).toBe(EN.authError_invalid_email);
    expect(started).toEqual([false]);
    expect(screen.getByRole('button', { name: VIEW_TEXTS.en.signInSendLink })).toBeTruthy();
  });

  it('goes back to an empty form for another address', async () => {
    serveAccount(host.backend, { 'POST /auth/login': () => json(200, {}) });
    await showView();
    await sendTo('ada@example.org');
    fireEvent.click(screen.getByRole('button', { name: VIEW_TEXTS.en.signInOtherAddress }));
    expect((screen.getByPlaceholderText(EN.accountEmailPlaceholder) as HTMLInputElement).value).toBe('');
    expect(screen.getByRole('button', { name: VIEW_TEXTS.en.signInSendLink })).toBeTruthy();
  });
});

describe('Google and the code typed by hand', () => {
  it('opens Google, then refuses a code the back-end does not accept, and signs in with one it does', async () => {
    serveAccount(host.backend, { 'POST /auth/login/google': () => json(200, { authorize_url: 'https://accounts.example.org/o?x=1' }) });
    host.backend.answer('auth_exchange', ({ args }: { args: Record<string, unknown> }) =>
      args.code === '654321' ? { ok: true, accessToken: 'token-1', expiresIn: 3600, email: 'ada@example.org' } : { ok: false },
    );
    const { account } = await showView();
    fireEvent.click(screen.getByRole('button', { name: EN.accountGoogleSignIn }));
    await settle();
    expect(host.backend.callsOf('open_external_url').map((c) => c.args.url)).toEqual(['https://accounts.example.org/o?x=1']);
    expect(getNotices().map((n) => n.text)).toEqual([EN.accountGoogleOpenedNotice]);
    // The form stays, with the way to the code below it.
    expect(screen.getByPlaceholderText(EN.accountEmailPlaceholder)).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: VIEW_TEXTS.en.signInLinkNotWorking }));
    const code = screen.getByLabelText(VIEW_TEXTS.en.signInCodeLabel) as HTMLInputElement;
    fireEvent.change(code, { target: { value: ' 111111 ' } });
    fireEvent.click(screen.getByRole('button', { name: VIEW_TEXTS.en.signInConfirmCode }));
    await settle();
    expect(alert()).toBe(EN.accountCodeInvalid);
    expect(host.backend.callsOf('auth_exchange').map((c) => c.args)).toEqual([{ code: '111111', state: 'state-1' }]);

    // The refused code used the pending login up: a new Google start makes a new one.
    fireEvent.click(screen.getByRole('button', { name: EN.accountGoogleSignIn }));
    await settle();
    fireEvent.change(code, { target: { value: '654321' } });
    fireEvent.click(screen.getByRole('button', { name: VIEW_TEXTS.en.signInConfirmCode }));
    await settle();
    expect(account.getAccountState().session).toEqual({ email: 'ada@example.org' });
    expect(code.value).toBe('');
    expect(alert()).toBeNull();
  });
});

describe('the legal links', () => {
  it.each([
    ['en', 'Terms', 'https://ruvadi.app/en/terms.html'],
    ['de', 'Datenschutz', 'https://ruvadi.app/de/datenschutz.html'],
  ] as const)('open the %s document in the browser and show a failure with its URL', async (language, name, url) => {
    setLanguage(language);
    host.backend.fail('open_external_url', 'no browser');
    await showView();
    fireEvent.click(screen.getByRole('link', { name }));
    await settle();
    expect(host.backend.callsOf('open_external_url').map((c) => c.args.url)).toEqual([url]);
    expect(alert()).toBe(`${language === 'de' ? 'Link konnte nicht geöffnet werden:' : 'Could not open link:'} ${url}`);
  });
});
