import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { settle as settleTurns, usePageHost } from '../../../test-support/pageHost';
import { json, SERVICE, serveAccount, type Route } from '../../../test-support/accountService';
import { createAccountController, LAST_ACCOUNT_KEY, PENDING_LOGIN_KEY } from '../../account/accountController';
import type { FakeHttpResponse } from '../../fake/fakeBackend';
import { EN } from '../../i18n/tables';
import { VIEW_TEXTS } from './viewTexts';
import { getNotices } from '../../notices/store';
import { storageSet } from '../../shell/storage';
import { AccountPage } from './AccountPage';

const host = usePageHost();
let saved: string[];
const ADA = { user_id: 'user-1', email: 'ada@example.org', contract_version: 1, beta: false, status_message: null };
const EXPORT = { schema_version: 1, exported_at: '2026-01-02T03:04:05Z', account: { email: 'ada@example.org' }, operational: {}, legal_retention: {}, excluded: { chats: 'stay on this computer' } };

// Long enough for the account request's one retry after 250 ms.
async function settle() {
  await settleTurns();
  await act(() => vi.advanceTimersByTimeAsync(300));
  await settleTurns();
}

async function showPage(routes: Record<string, Route>) {
  const asked = serveAccount(host.backend, routes);
  const account = createAccountController({ saveFile: (name) => saved.push(name) });
  await account.initAccount();
  render(<AccountPage serviceBaseUrl={SERVICE} account={account} />);
  await settle();
  return { account, asked };
}

const notices = () => getNotices().map((n) => `${n.key}: ${n.text}`);
const identity = () => document.querySelector('.account-identity')?.textContent ?? null;

beforeEach(() => {
  saved = [];
  host.backend
    .answer('get_auth_session', { email: 'ada@example.org' })
    .answer('take_pending_deep_links', [])
    .answer('auth_refresh', { ok: true, accessToken: 'token-1', expiresIn: 3600 });
});


describe('loading the account', () => {
  it('shows the identity from the service with the bearer token', async () => {
    const { asked } = await showPage({ 'GET /account': () => json(200, { ...ADA, email: 'ada.l@example.org' }) });
    expect(identity()).toBe(`A${EN.accountSignedIn}ada.l@example.org${EN.accountSignOut}`);
    expect(asked.map((r) => [r.method, r.path, r.auth])).toEqual([['GET', '/account', 'Bearer token-1']]);
  });

  // [case, how the load fails, a last known account stored, the notices afterwards, the e-mail shown]
  it.each<[string, () => void, boolean, string[], string]>([
    ['a failed load with a last known account', () => {}, true, [], 'ada.last@example.org'],
    ['a failed load without one', () => {}, false, [`account-load: ${EN.accountLoadFailed}`], 'ada@example.org'],
    [
      'an expired sign-in',
      () => void host.backend.answer('auth_refresh', { ok: false, expired: true }),
      false,
      [`auth-expired: ${EN.authExpired}`],
      'none',
    ],
  ])('%s', async (_name, arrange, withLast, expected, shown) => {
    arrange();
    if (withLast) storageSet(LAST_ACCOUNT_KEY, JSON.stringify({ email: 'ada@example.org', account: { ...ADA, email: 'ada.last@example.org' }, observedAt: 5 }));
    await showPage({ 'GET /account': () => json(503, {}) });
    expect(notices()).toEqual(expected);
    expect(document.querySelector('.account-email')?.textContent ?? 'none').toBe(shown);
  });

  it('drops the load notice and shows the sign-in view after signing out', async () => {
    const { account } = await showPage({ 'GET /account': () => json(503, {}) });
    expect(notices()).toEqual([`account-load: ${EN.accountLoadFailed}`]);
    fireEvent.click(screen.getByRole('button', { name: EN.accountSignOut }));
    await settle();
    expect(account.getAccountState().session).toBeNull();
    expect(host.backend.callsOf('delete_auth_session').length).toBe(1);
    expect(notices()).toEqual([]);
    expect(screen.getByRole('heading', { name: VIEW_TEXTS.en.signInTitle })).toBeTruthy();
  });
});

describe('an account switch', () => {
  it.each([
    ['Cancel', 'auth_reject_account_switch', 'ada@example.org'],
    ['Switch account', 'auth_confirm_account_switch', 'bob@example.org'],
  ])('%s calls %s', async (button, command, signedInAs) => {
    storageSet(PENDING_LOGIN_KEY, JSON.stringify({ value: 'state-1', expiresAt: Date.now() + 60_000 }));
    host.backend
      .answer('take_pending_deep_links', ['ruvadi://auth/callback?code=1&state=state-1'])
      .answer('auth_exchange', { ok: true, accountSwitch: true, email: 'bob@example.org' })
      .answer('auth_confirm_account_switch', { ok: true, accessToken: 'token-2', expiresIn: 3600, email: 'bob@example.org' });
    const { account } = await showPage({ 'GET /account': () => json(200, ADA) });
    const dialog = screen.getByRole('alertdialog', { name: 'Switch to bob@example.org?' });
    expect(within(dialog).getByText(EN.confirmAccountSwitchBody)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: button }));
    await settle();
    expect(host.backend.callsOf(command).length).toBe(1);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(account.getAccountState().session?.email).toBe(signedInAs);
  });
});

describe('the account data', () => {
  it('reads "Preparing…" while the export runs, then saves it and says where', async () => {
    let release: (r: FakeHttpResponse) => void = () => {};
    await showPage({
      'GET /account': () => json(200, ADA),
      'GET /account/export': () => new Promise<FakeHttpResponse>((resolve) => (release = resolve)) as unknown as FakeHttpResponse,
    });
    fireEvent.click(screen.getByRole('button', { name: EN.legalAccountExport }));
    await settle();
    const preparing = screen.getByRole('button', { name: VIEW_TEXTS.en.accountPreparing }) as HTMLButtonElement;
    expect(preparing.disabled).toBe(true);
    release(json(200, EXPORT));
    await settle();
    expect(saved).toEqual(['ruva-di-account-export.json']);
    expect(notices()).toEqual([`account-export-ready: ${EN.accountExportSuccess}`]);
  });

  it('shows a failed export under the buttons', async () => {
    await showPage({ 'GET /account': () => json(200, ADA), 'GET /account/export': () => json(413, { error: { code: 'account_export_too_large' } }) });
    fireEvent.click(screen.getByRole('button', { name: EN.legalAccountExport }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(EN.accountExportTooLarge);
    expect(saved).toEqual([]);
  });

  it('keeps a failed deletion inside its dialog and signs out after one that worked', async () => {
    let answer = { status: 'deleted', deleted: false };
    const { account, asked } = await showPage({ 'GET /account': () => json(200, ADA), 'POST /account/delete': () => json(200, answer) });
    fireEvent.click(screen.getByRole('button', { name: EN.legalAccountDelete }));
    const dialog = screen.getByRole('alertdialog', { name: EN.accountDeleteConfirmTitle });
    expect(within(dialog).getByText(EN.accountDeleteConfirmBody)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: EN.accountDeleteConfirmAction }));
    await settle();
    expect(within(dialog).getByRole('alert').textContent).toBe(EN.accountDeleteFailed);
    expect(account.getAccountState().session).not.toBeNull();

    answer = { status: 'already_deleted', deleted: true };
    fireEvent.click(within(dialog).getByRole('button', { name: EN.accountDeleteConfirmAction }));
    await settle();
    expect(asked.filter((r) => r.path === '/account/delete').map((r) => r.body)).toEqual([{ confirm: true }, { confirm: true }]);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(notices()).toEqual([`account-deleted: ${EN.accountDeleteSuccess}`]);
    expect(account.getAccountState().session).toBeNull();
    expect(screen.getByRole('heading', { name: VIEW_TEXTS.en.signInTitle })).toBeTruthy();
  });
});
