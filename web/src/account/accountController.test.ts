// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { until, useEngineHost, useFakeClock, useLoopback } from '../../test-support/harness';
import { gate, json, startLoopbackServer } from '../../test-support/loopback';
import { TEST_SECRETS } from '../../test-support/secrets';
import { EN } from '../i18n/tables';
import { getNotices, resetNoticesForTests } from '../notices/store';
import { resetStorageForTests, storageGet, storageSet } from '../shell/storage';
import { AccountError, createAccountController, EXPORT_FILE_NAME, LAST_ACCOUNT_KEY, PENDING_LOGIN_KEY } from './accountController';

const { backend } = useEngineHost();
useFakeClock();
const service = useLoopback(() => startLoopbackServer('/v1'));

const SESSION = { email: 'ada@example.org', sub: 'user-1' };
const ACCOUNT = { user_id: 'user-1', email: 'ada@example.org', contract_version: 1, beta: false, status_message: null };
const noticeTexts = () => getNotices().map((n) => `${n.key}: ${n.text}`);
const pendingLogin = () => JSON.parse(storageGet(PENDING_LOGIN_KEY) ?? 'null') as { value: string; expiresAt: number } | null;

let saved: { name: string; content: string }[];
let refreshes: number;

beforeEach(() => {
  resetStorageForTests();
  resetNoticesForTests();
  saved = [];
  refreshes = 0;
  backend
    .answer('get_auth_session', SESSION)
    .answer('take_pending_deep_links', [])
    .answer('discard_pending_deep_links', null)
    .answer('delete_auth_session', null)
    .answer('auth_login_challenge', { challenge: 'challenge-1', state: 'state-1' })
    .answer('auth_exchange', { ok: true, accessToken: TEST_SECRETS.accessToken, expiresIn: 3600, email: SESSION.email })
    .answer('auth_refresh', () => {
      refreshes += 1;
      return { ok: true, accessToken: TEST_SECRETS.accessToken, expiresIn: 3600 };
    });
});

async function signedIn() {
  const account = createAccountController({ saveFile: (name, content) => saved.push({ name, content }) });
  await account.initAccount();
  return account;
}

async function signedOut() {
  backend.answer('get_auth_session', null);
  return signedIn();
}

const deleteCalls = () => backend.callsOf('delete_auth_session').length;

describe('callback links', () => {
  it.each<[string, () => void, string, boolean, string[]]>([
    ['a link with a state and no code', () => {}, 'ruvadi://auth/callback?state=state-1', false, [`auth-deep-link: ${EN.authDeepLinkInvalid}`]],
    ['another state while signed in', () => {}, 'ruvadi://auth/callback?code=123&state=other', true, []],
    [
      'a link for a pending login stored 16 minutes ago',
      () => storageSet(PENDING_LOGIN_KEY, JSON.stringify({ value: 'state-1', expiresAt: Date.now() - 60_000 })),
      'ruvadi://auth/callback?code=123&state=state-1',
      false,
      [`auth-deep-link: ${EN.authDeepLinkRetry}`],
    ],
  ])('%s', async (_name, arrange, link, withSession, notices) => {
    arrange();
    backend.answer('take_pending_deep_links', [link]);
    const exchanges = backend.callsOf('auth_exchange').length;
    const account = withSession ? await signedIn() : await signedOut();
    expect(noticeTexts()).toEqual(notices);
    expect(backend.callsOf('auth_exchange').length).toBe(exchanges);
    expect(account.getAccountState().session).toEqual(withSession ? SESSION : null);
    expect(storageGet(PENDING_LOGIN_KEY)).toBeNull();
  });

  it('signs in with a link that matches the pending login, discarding opened links first', async () => {
    storageSet(PENDING_LOGIN_KEY, JSON.stringify({ value: 'state-1', expiresAt: Date.now() + 60_000 }));
    const account = await signedOut();
    backend.emitAll('deep-link-opened', ['ruvadi://auth/callback?code=123&state=state-1']);
    await until(() => account.getAccountState().session !== null, 'the sign-in');
    expect(backend.callsOf('discard_pending_deep_links').at(-1)!.args).toEqual({ urls: ['ruvadi://auth/callback?code=123&state=state-1'] });
    expect(backend.callsOf('auth_exchange').at(-1)!.args).toEqual({ code: '123', state: 'state-1' });
    expect(account.getAccountState().session).toEqual({ email: SESSION.email });
    expect(await account.getAccessToken(service().baseUrl)).toBe(TEST_SECRETS.accessToken);
    expect(pendingLogin()).toBeNull();
  });
});

describe('starting a sign-in', () => {
  it('keeps a pending login at least 60 s after an expires_in of 30', async () => {
    const account = await signedOut();
    service().next('POST', '/auth/login', json(200, { expires_in: 30 }));
    await account.startMagicLink(service().baseUrl, '  ada@example.org ', { retentionConsent: true });
    expect(pendingLogin()).toEqual({ value: 'state-1', expiresAt: Date.now() + 60_000 });
    expect(service().requests.at(-1)!.json()).toEqual({
      email: 'ada@example.org',
      state: 'state-1',
      code_challenge: 'challenge-1',
      code_challenge_method: 'S256',
      retention_consent: true,
      retention_consent_locale: 'en',
    });
  });

  it('answers a rate-limited e-mail request with the seconds rounded up, and restores the earlier login', async () => {
    const account = await signedOut();
    storageSet(PENDING_LOGIN_KEY, JSON.stringify({ value: 'earlier', expiresAt: Date.now() + 600_000 }));
    const reloaded = await signedOut();
    service().next('POST', '/auth/login', json(429, { error: { code: 'email_rate_limited', retry_after: 12.2 } }));
    const failure = await reloaded.startMagicLink(service().baseUrl, 'ada@example.org').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(AccountError);
    expect(failure).toMatchObject({ message: 'A new sign-in link can be sent in 13s.', retryAfterSeconds: 13 });
    expect(pendingLogin()?.value).toBe('earlier');
    void account;
  });

  it('opens only an http(s) authorize URL for Google', async () => {
    const account = await signedOut();
    service().next('POST', '/auth/login/google', json(200, { authorize_url: 'javascript:alert(1)' }));
    await expect(account.startGoogleSignIn(service().baseUrl)).rejects.toThrow(EN.accountLoginFailed);
    service().next('POST', '/auth/login/google', json(200, { authorize_url: 'HTTPS://accounts.example.org/auth' }));
    await account.startGoogleSignIn(service().baseUrl);
    expect(backend.callsOf('open_external_url').map((c) => c.args.url)).toEqual(['HTTPS://accounts.example.org/auth']);
  });
});

describe('access tokens', () => {
  it('renews a token of 45 s after 30 s, and two callers share one refresh', async () => {
    backend.answer('auth_refresh', () => {
      refreshes += 1;
      return { ok: true, accessToken: TEST_SECRETS.accessToken, expiresIn: 45 };
    });
    const account = await signedIn();
    const [a, b] = await Promise.all([account.getAccessToken(service().baseUrl), account.getAccessToken(service().baseUrl)]);
    expect([a, b, refreshes]).toEqual([TEST_SECRETS.accessToken, TEST_SECRETS.accessToken, 1]);
    vi.advanceTimersByTime(29_999);
    await account.getAccessToken(service().baseUrl);
    expect(refreshes).toBe(1);
    vi.advanceTimersByTime(1);
    await account.getAccessToken(service().baseUrl);
    expect(refreshes).toBe(2);
  });

  it('signs out on an expired refresh and fails an unavailable one', async () => {
    const account = await signedIn();
    backend.answer('auth_refresh', { ok: false, expired: false });
    await expect(account.requestRefresh()).rejects.toMatchObject({ code: 'auth-unavailable', message: EN.accountLoadFailed });
    const deletes = deleteCalls();
    backend.answer('auth_refresh', { ok: false, expired: true });
    expect(await account.requestRefresh()).toBeNull();
    expect(account.getAccountState().session).toBeNull();
    expect(deleteCalls() - deletes).toBe(1);
    expect(noticeTexts()).toEqual([`auth-expired: ${EN.authExpired}`]);
  });
});

describe('the account record', () => {
  it('repeats once after a 401 with a fresh token; a second 401 signs out', async () => {
    const account = await signedIn();
    service().next('GET', '/account', json(401, {}), json(200, ACCOUNT));
    expect(await account.getAccount(service().baseUrl)).toEqual(ACCOUNT);
    expect(JSON.parse(storageGet(LAST_ACCOUNT_KEY)!).account).toEqual(ACCOUNT);
    expect(account.lastKnownAccount(SESSION.email)).toEqual(ACCOUNT);

    const deletes = deleteCalls();
    service().next('GET', '/account', json(401, {}), json(401, {}));
    await expect(account.getAccount(service().baseUrl, { fresh: true })).rejects.toMatchObject({ message: EN.authError_not_authenticated, code: 'auth-expired' });
    expect(account.getAccountState().session).toBeNull();
    expect(deleteCalls() - deletes).toBe(1);
    expect(noticeTexts()).toEqual([`auth-expired: ${EN.authExpired}`]);
    expect(storageGet(LAST_ACCOUNT_KEY)).toBeNull();
  });

  it('fails with "auth-changed" when the session changes during the request, and leaves the new state alone', async () => {
    const account = await signedIn();
    const held = gate();
    service().next('GET', '/account', { ...json(200, ACCOUNT), holdHead: held });
    const before = service().requests.length;
    const load = account.getAccount(service().baseUrl);
    const again = account.getAccount(service().baseUrl);
    expect(again).toBe(load);
    await until(() => service().requests.length > before, 'the request');
    const other = { email: 'grace@example.org' };
    backend.answer('get_auth_session', other);
    backend.emitAll('auth-session-changed', true);
    await until(() => account.getAccountState().session !== null && account.getAccountState().session!.email === other.email, 'the new session');
    held.release();
    await expect(load).rejects.toMatchObject({ code: 'auth-changed' });
    expect(account.getAccountState()).toEqual({ session: other, account: null, pendingSwitch: null });
  });

  it.each<[string, unknown, string]>([
    ['a missing email', { user_id: 'u' }, 'account: Pflichtfeld fehlt'],
    ['a blank user id', { user_id: ' ', email: null }, 'user_id: muss ein nicht-leerer String sein'],
    ['version 2', { ...ACCOUNT, contract_version: 2 }, 'contract_version: nicht unterstützt (erwartet 1)'],
    ['version 1 without status_message', { user_id: 'u', email: null, beta: true, contract_version: 1 }, 'status_message: aktuelles Pflichtfeld fehlt'],
  ])('refuses %s', async (_name, record, reason) => {
    const { checkAccountRecord } = await import('./records');
    expect(() => checkAccountRecord(record)).toThrow(reason);
  });
});

describe('export and deletion', () => {
  const exportRecord = (account: unknown) => ({
    schema_version: 1,
    exported_at: '2026-03-01T10:00:00Z',
    account,
    operational: {},
    legal_retention: {},
    excluded: { chats: 'stay on the device' },
  });

  it('saves the export with two-space JSON and the fixed readme', async () => {
    const account = await signedIn();
    service().next('GET', '/account/export', json(200, exportRecord({ email: 'ada@example.org' })));
    const record = await account.downloadAccountExport(service().baseUrl);
    expect(saved).toEqual([{ name: EXPORT_FILE_NAME, content: JSON.stringify(record, null, 2) }]);
    expect(EXPORT_FILE_NAME).toBe('ruva-di-account-export.json');
    expect(Object.keys(record)).toEqual(['schema_version', 'exported_at', 'readme', 'account', 'operational', 'legal_retention', 'excluded']);
    expect(service().requests.at(-1)!.headers.accept).toBe('application/json');
  });

  it.each<[string, unknown]>([
    ['at the top', { refreshToken: 'x' }],
    ['inside an object in a list', { devices: [{ name: 'pc', meta: { Refresh_Token: 'x' } }] }],
    ['written api-key', { keys: [{ 'API-Key': 'x' }] }],
  ])('refuses a secret key %s and saves nothing', async (_name, inner) => {
    const account = await signedIn();
    service().next('GET', '/account/export', json(200, exportRecord(inner)));
    await expect(account.downloadAccountExport(service().baseUrl)).rejects.toThrow(EN.accountExportFailed);
    expect(saved).toEqual([]);
  });

  it('refuses the deletion answer {deleted: false} and signs out after a valid one', async () => {
    const account = await signedIn();
    service().next('POST', '/account/delete', json(200, { status: 'deleted', deleted: false }));
    await expect(account.deleteAccount(service().baseUrl)).rejects.toThrow(EN.accountDeleteFailed);
    expect(account.getAccountState().session).toEqual(SESSION);
    service().next('POST', '/account/delete', json(200, { status: 'already_deleted', deleted: true }));
    expect(await account.deleteAccount(service().baseUrl)).toBe('already_deleted');
    expect(service().requests.at(-1)!.json()).toEqual({ confirm: true });
    expect(account.getAccountState().session).toBeNull();
  });
});

describe('signing out', () => {
  it('reaches another window through the event without a second delete', async () => {
    const account = await signedIn();
    await account.getAccessToken(service().baseUrl);
    const deletes = deleteCalls();
    const generation = account.getAccountGeneration();
    const states: unknown[] = [];
    account.onAccountChanged((s) => states.push(s));
    backend.emitAll('auth-session-changed', false);
    await until(() => account.getAccountState().session === null, 'the sign-out');
    expect(deleteCalls()).toBe(deletes);
    expect(account.getAccountGeneration()).toBeGreaterThan(generation);
    expect(states.at(-1)).toEqual({ session: null, account: null, pendingSwitch: null });
    expect(await account.getAccessToken(service().baseUrl)).toBeNull();
  });
});
