// The page's side of signing in to the service: the stored session, the pending browser login,
// the callback links, short-lived access tokens, the account record, its export and deletion,
// and signing out. One instance per page; a generation counter drops results that a newer
// session change overtook.
import {
  authConfirmAccountSwitch,
  authExchange,
  authLoginChallenge,
  authRefresh,
  authRejectAccountSwitch,
  deleteAuthSession,
  getAuthSession,
} from '../bridge/credentials';
import { onAuthSessionChanged, onDeepLinkOpened } from '../bridge/events';
import { discardPendingDeepLinks, openExternalUrl, takePendingDeepLinks } from '../bridge/windows';
import { trimBaseUrl } from '../engine/providers';
import { resilientFetch, type NetProfileName } from '../engine/resilientFetch';
import { setTitleTokenSource } from '../engine/titleToken';
import { currentLanguage } from '../i18n/language';
import { hasText, translate } from '../i18n/translate';
import { notify } from '../notices/store';
import { storageGet, storageRemove, storageSet } from '../shell/storage';
import { checkAccountExport, checkAccountRecord, checkDeletion, type AccountExport, type AccountRecord, type DeletionStatus } from './records';

export const PRODUCT_ID = 'ruva-di';
export const URL_SCHEME = 'ruvadi';
export const PENDING_LOGIN_KEY = `${PRODUCT_ID}.account.pending-login.v1`;
export const LAST_ACCOUNT_KEY = `${PRODUCT_ID}.account.last.v1`;
export const EXPORT_FILE_NAME = `${PRODUCT_ID}-account-export.json`;

const PENDING_LOGIN_MS = 15 * 60_000;
const MIN_EXPIRY_SECONDS = 60;
const DEFAULT_EXPIRY_SECONDS = 3600;
const TOKEN_MARGIN_MS = 30_000;

export interface AuthSession {
  email: string;
  sub?: string;
}

export interface PendingSwitch {
  state: string;
  email: string;
  sub?: string;
}

export interface AccountState {
  session: AuthSession | null;
  account: AccountRecord | null;
  pendingSwitch: PendingSwitch | null;
}

export type AccountErrorCode = 'auth-changed' | 'auth-expired' | 'auth-unavailable';

export class AccountError extends Error {
  readonly code?: AccountErrorCode;
  readonly retryAfterSeconds?: number;

  constructor(message: string, options: { code?: AccountErrorCode; retryAfterSeconds?: number } = {}) {
    super(message);
    this.name = 'AccountError';
    if (options.code !== undefined) this.code = options.code;
    if (options.retryAfterSeconds !== undefined) this.retryAfterSeconds = options.retryAfterSeconds;
  }
}

interface PendingLogin {
  value: string;
  expiresAt: number;
}

interface LastAccount {
  email: string | null;
  account: AccountRecord;
  observedAt: number;
}

const text = (key: string) => String(translate(key));
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

function readJson(key: string): unknown {
  const raw = storageGet(key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

/** The server's error text for a failed response: the known codes' texts, else its message, else the fallback. */
export async function serverErrorText(response: Response, fallback: string): Promise<{ text: string; code: string | null; retryAfter?: number }> {
  let body: unknown = null;
  try {
    body = JSON.parse(await response.text());
  } catch {
    body = null;
  }
  const error = isObject(body) && isObject(body.error) ? body.error : {};
  const code = typeof error.code === 'string' ? error.code : null;
  const retry = error.retry_after;
  if (code === 'email_rate_limited' && typeof retry === 'number' && Number.isFinite(retry) && retry > 0) {
    const seconds = Math.ceil(retry);
    return { text: text('authErrorEmailRetryIn').replace('{seconds}', String(seconds)), code, retryAfter: seconds };
  }
  if (code !== null && hasText(`authError_${code}`)) return { text: text(`authError_${code}`), code };
  if (typeof error.message === 'string' && error.message !== '') return { text: error.message, code };
  return { text: fallback, code };
}

/** Saves a text as a file through the webview's download, into the user's downloads folder. */
function downloadText(name: string, content: string): void {
  const url = URL.createObjectURL(new Blob([content], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export interface AccountControllerOptions {
  /** How a file reaches the downloads folder; the webview's download unless replaced. */
  saveFile?: (name: string, content: string) => void;
}

export type AccountController = ReturnType<typeof createAccountController>;

export function createAccountController(options: AccountControllerOptions = {}) {
  const saveFile = options.saveFile ?? downloadText;
  let session: AuthSession | null = null;
  let account: AccountRecord | null = null;
  let pendingSwitch: PendingSwitch | null = null;
  let generation = 0;
  let token: { value: string; expiry: number } | null = null;
  let pendingLogin: PendingLogin | null = null;
  let refreshing: Promise<string | null> | null = null;
  const accountLoads = new Map<string, Promise<AccountRecord>>();
  let nextSeq = 0;
  let keptSeq = -1;
  let initialising: Promise<void> | null = null;
  const listeners = new Set<(state: AccountState) => void>();
  const sessionListeners = new Set<() => void>();

  const state = (): AccountState => ({ session, account, pendingSwitch });
  const notifyListeners = () => {
    const current = state();
    for (const listener of [...listeners]) listener(current);
  };
  const sessionReplaced = () => {
    generation += 1;
    for (const listener of [...sessionListeners]) listener();
  };
  const changedError = () => new AccountError(text('authError_not_authenticated'), { code: 'auth-changed' });
  const guard = (g: number) => {
    if (g !== generation) throw changedError();
  };

  // ---- stored values ---------------------------------------------------------------------

  function loadPendingLogin(): void {
    const value = readJson(PENDING_LOGIN_KEY);
    if (isObject(value) && typeof value.value === 'string' && typeof value.expiresAt === 'number' && value.expiresAt > Date.now()) {
      pendingLogin = { value: value.value, expiresAt: value.expiresAt };
      return;
    }
    pendingLogin = null;
    if (value !== undefined || storageGet(PENDING_LOGIN_KEY) !== null) storageRemove(PENDING_LOGIN_KEY);
  }

  function storePendingLogin(login: PendingLogin | null): void {
    pendingLogin = login;
    if (login) storageSet(PENDING_LOGIN_KEY, JSON.stringify(login));
    else storageRemove(PENDING_LOGIN_KEY);
  }

  function lastKnownAccount(email: string | null): AccountRecord | null {
    const value = readJson(LAST_ACCOUNT_KEY);
    if (!isObject(value) || !(value.email === null || typeof value.email === 'string')) return null;
    let record: AccountRecord;
    try {
      record = checkAccountRecord(value.account);
    } catch {
      return null;
    }
    const last: LastAccount = {
      email: value.email,
      account: record,
      observedAt: Number.isSafeInteger(value.observedAt) && (value.observedAt as number) >= 0 ? (value.observedAt as number) : 0,
    };
    return last.email === email ? last.account : null;
  }

  // ---- session ---------------------------------------------------------------------------

  /** Forgets everything of the session in this page; the back-end is not told. */
  function forget(): void {
    sessionReplaced();
    session = null;
    token = null;
    account = null;
    pendingSwitch = null;
    storePendingLogin(null);
    storageRemove(LAST_ACCOUNT_KEY);
  }

  function keepToken(value: string, expiresIn: unknown): void {
    const seconds = typeof expiresIn === 'number' && Number.isFinite(expiresIn) ? expiresIn : DEFAULT_EXPIRY_SECONDS;
    token = { value, expiry: Date.now() + Math.max(MIN_EXPIRY_SECONDS, seconds) * 1000 };
  }

  function applySignIn(answer: Record<string, unknown>): void {
    const email = typeof answer.email === 'string' ? answer.email : session?.email ?? '';
    const sub = typeof answer.sub === 'string' ? answer.sub : session?.sub;
    session = sub === undefined ? { email } : { email, sub };
    sessionReplaced();
    keepToken(String(answer.accessToken), answer.expiresIn);
    account = null;
    pendingSwitch = null;
    notifyListeners();
  }

  function noteSwitch(answer: Record<string, unknown>, loginState: string): boolean {
    if (answer.accountSwitch !== true) return false;
    pendingSwitch = { state: loginState, email: typeof answer.email === 'string' ? answer.email : '' };
    if (typeof answer.sub === 'string') pendingSwitch.sub = answer.sub;
    notifyListeners();
    return true;
  }

  async function readSession(g: number): Promise<void> {
    try {
      const stored = await getAuthSession();
      if (g !== generation) return;
      sessionReplaced();
      session = stored ? { email: stored.email, ...(stored.sub ? { sub: stored.sub } : {}) } : null;
    } catch {
      notify({ key: 'auth-store', kind: 'error', text: text('authStoreUnreadable') });
      session = null;
    }
    notifyListeners();
  }

  async function logout(): Promise<void> {
    forget();
    notifyListeners();
    await deleteAuthSession();
  }

  // ---- callback links --------------------------------------------------------------------

  const retryNotice = () => notify({ key: 'auth-deep-link', kind: 'error', text: text('authDeepLinkRetry') });

  async function handleLink(link: string): Promise<void> {
    let url: URL | null = null;
    try {
      url = new URL(link);
    } catch {
      url = null;
    }
    const code = url?.searchParams.get('code') ?? '';
    if (!url || url.protocol !== `${URL_SCHEME}:` || url.host !== 'auth' || url.pathname !== '/callback' || code === '') {
      notify({ key: 'auth-deep-link', kind: 'error', text: text('authDeepLinkInvalid') });
      return;
    }
    const linkState = url.searchParams.get('state') ?? '';
    const matches = pendingLogin !== null && pendingLogin.value === linkState && pendingLogin.expiresAt > Date.now();
    if (!matches) {
      // A link meant for another window's login, or an old one, is no concern of a signed-in page.
      if (!session) retryNotice();
      return;
    }
    storePendingLogin(null);
    try {
      const answer = await authExchange(code, linkState);
      if (noteSwitch(answer, linkState)) return;
      if (answer.ok === false || typeof answer.accessToken !== 'string' || answer.accessToken === '') {
        retryNotice();
        return;
      }
      applySignIn(answer);
    } catch {
      retryNotice();
    }
  }

  async function initAccount(): Promise<void> {
    initialising ??= (async () => {
      loadPendingLogin();
      await onAuthSessionChanged((present) => {
        forget();
        notifyListeners();
        if (!present) return;
        const g = generation;
        getAuthSession().then(
          (stored) => {
            if (g !== generation) return;
            session = stored ? { email: stored.email, ...(stored.sub ? { sub: stored.sub } : {}) } : null;
            notifyListeners();
          },
          () => notify({ key: 'auth-store', kind: 'error', text: text('authStoreUnreadable') }),
        );
      });
      await readSession(generation);
      await onDeepLinkOpened((links) => {
        void (async () => {
          await discardPendingDeepLinks(links).catch(() => null);
          for (const link of links) await handleLink(link);
        })();
      });
      for (const link of await takePendingDeepLinks()) await handleLink(link);
    })().catch((error: unknown) => {
      initialising = null;
      throw error;
    });
    return initialising;
  }

  // ---- starting a sign-in ----------------------------------------------------------------

  async function challenge(): Promise<{ challenge: string; state: string }> {
    try {
      return await authLoginChallenge();
    } catch {
      throw new AccountError(text('accountLoginKeyringUnavailable'));
    }
  }

  function consentFields(consent: boolean | undefined): Record<string, unknown> {
    return consent ? { retention_consent: true, retention_consent_locale: currentLanguage() === 'en' ? 'en' : 'de' } : {};
  }

  async function postLogin(url: string, body: Record<string, unknown>): Promise<Response> {
    return resilientFetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) }, { profile: 'background' });
  }

  async function startMagicLink(baseUrl: string, email: string, opts: { retentionConsent?: boolean } = {}): Promise<void> {
    const pkce = await challenge();
    const previous = pendingLogin;
    const mine: PendingLogin = { value: pkce.state, expiresAt: Date.now() + PENDING_LOGIN_MS };
    storePendingLogin(mine);
    // Only while the login this call stored is still the page's own may it put the older one back.
    const restore = () => {
      if (pendingLogin === mine) storePendingLogin(previous);
    };
    let response: Response;
    try {
      response = await postLogin(`${trimBaseUrl(baseUrl)}/auth/login`, {
        email: email.trim(),
        state: pkce.state,
        code_challenge: pkce.challenge,
        code_challenge_method: 'S256',
        ...consentFields(opts.retentionConsent),
      });
    } catch {
      restore();
      throw new AccountError(text('accountLoginUnreachable'));
    }
    if (!response.ok) {
      restore();
      const failure = await serverErrorText(response, `${text('accountLoginFailed')} (HTTP ${response.status})`);
      throw new AccountError(failure.text, failure.retryAfter !== undefined ? { retryAfterSeconds: failure.retryAfter } : {});
    }
    const answer: unknown = await response.json().catch(() => null);
    const expiresIn = isObject(answer) ? answer.expires_in : undefined;
    if (typeof expiresIn === 'number' && Number.isFinite(expiresIn) && expiresIn > 0 && pendingLogin === mine) {
      storePendingLogin({ value: mine.value, expiresAt: Date.now() + Math.max(MIN_EXPIRY_SECONDS, expiresIn) * 1000 });
    }
  }

  async function startGoogleSignIn(baseUrl: string, opts: { retentionConsent?: boolean } = {}): Promise<void> {
    const pkce = await challenge();
    storePendingLogin({ value: pkce.state, expiresAt: Date.now() + PENDING_LOGIN_MS });
    let response: Response;
    try {
      response = await postLogin(`${trimBaseUrl(baseUrl)}/auth/login/google`, {
        state: pkce.state,
        code_challenge: pkce.challenge,
        code_challenge_method: 'S256',
        ...consentFields(opts.retentionConsent),
      });
    } catch {
      throw new AccountError(text('accountLoginUnreachable'));
    }
    if (!response.ok) {
      throw new AccountError((await serverErrorText(response, `${text('accountLoginFailed')} (HTTP ${response.status})`)).text);
    }
    const answer: unknown = await response.json().catch(() => null);
    const authorize = isObject(answer) ? answer.authorize_url : undefined;
    if (typeof authorize !== 'string' || !/^https?:\/\//i.test(authorize)) throw new AccountError(text('accountLoginFailed'));
    await openExternalUrl(authorize);
  }

  async function redeemCode(_baseUrl: string, code: string): Promise<void> {
    const login = pendingLogin;
    if (!login || login.expiresAt <= Date.now()) throw new AccountError(text('authError_code_invalid'));
    storePendingLogin(null);
    const answer = await authExchange(code.trim(), login.value).catch(() => null);
    if (answer && noteSwitch(answer, login.value)) return;
    if (!answer || answer.ok === false || typeof answer.accessToken !== 'string' || answer.accessToken === '') {
      throw new AccountError(text('authError_code_invalid'));
    }
    applySignIn(answer);
  }

  async function confirmAccountSwitch(): Promise<void> {
    if (!pendingSwitch) return;
    const g = generation;
    const answer = await authConfirmAccountSwitch();
    if (g !== generation) return;
    applySignIn(answer);
  }

  async function rejectAccountSwitch(): Promise<void> {
    if (!pendingSwitch) return;
    await authRejectAccountSwitch();
    pendingSwitch = null;
    notifyListeners();
  }

  // ---- access tokens ---------------------------------------------------------------------

  function expired(): null {
    void logout().catch(() => null);
    notify({ key: 'auth-expired', kind: 'warn', text: text('authExpired') });
    return null;
  }

  function requestRefresh(force = true): Promise<string | null> {
    if (!session) return Promise.resolve(null);
    refreshing ??= (async () => {
      const g = generation;
      const answer = await authRefresh(force).catch(() => ({ ok: false, expired: false }) as Record<string, unknown>);
      guard(g);
      if (answer.ok === false && answer.expired === true) return expired();
      if (answer.ok === false || typeof answer.accessToken !== 'string' || answer.accessToken === '') {
        throw new AccountError(text('accountLoadFailed'), { code: 'auth-unavailable' });
      }
      keepToken(answer.accessToken, answer.expiresIn);
      return answer.accessToken;
    })().finally(() => {
      refreshing = null;
    });
    return refreshing;
  }

  async function getAccessToken(_baseUrl: string, force = false): Promise<string | null> {
    if (!force && token && Date.now() < token.expiry - TOKEN_MARGIN_MS) return token.value;
    return session ? requestRefresh(force) : null;
  }

  const notSignedIn = () => new AccountError(text('authError_not_authenticated'), { code: 'auth-expired' });

  /** A request with the bearer token; a 401 renews the token once, a second 401 signs out. */
  async function authenticated(url: string, init: RequestInit, profile: NetProfileName = 'metadata'): Promise<Response> {
    const g = generation;
    const hadSession = session !== null;
    const first = await getAccessToken(url);
    guard(g);
    if (!first) throw new AccountError(text('authError_not_authenticated'), hadSession ? { code: 'auth-expired' } : {});
    const send = (bearer: string) => resilientFetch(url, { ...init, headers: { ...(init.headers as Record<string, string>), authorization: `Bearer ${bearer}` } }, { profile });
    let response = await send(first);
    guard(g);
    if (response.status !== 401) return response;
    await response.body?.cancel().catch(() => null);
    const renewed = await requestRefresh(true);
    guard(g);
    if (!renewed) throw notSignedIn();
    response = await send(renewed);
    guard(g);
    if (response.status === 401) {
      await response.body?.cancel().catch(() => null);
      expired();
      throw notSignedIn();
    }
    return response;
  }

  // ---- the account record, export and deletion -------------------------------------------

  async function loadAccount(baseUrl: string, g: number): Promise<AccountRecord> {
    const seq = nextSeq++;
    const startedAt = Date.now();
    const response = await authenticated(`${baseUrl}/account`, { method: 'GET' });
    const fallback = text('accountLoadFailed');
    if (!response.ok) throw new AccountError(`${(await serverErrorText(response, fallback)).text} (HTTP ${response.status})`);
    let record: AccountRecord;
    try {
      record = checkAccountRecord(await response.json());
    } catch {
      throw new AccountError(fallback);
    }
    guard(g);
    if (seq >= keptSeq) {
      keptSeq = seq;
      account = record;
      storageSet(LAST_ACCOUNT_KEY, JSON.stringify({ email: session?.email ?? null, account: record, observedAt: startedAt }));
      notifyListeners();
    }
    return account ?? record;
  }

  function getAccount(baseUrl: string, opts: { fresh?: boolean } = {}): Promise<AccountRecord> {
    const base = trimBaseUrl(baseUrl);
    const key = `${generation} ${base}`;
    const shared = accountLoads.get(key);
    if (shared && !opts.fresh) return shared;
    const load = loadAccount(base, generation).finally(() => {
      if (accountLoads.get(key) === load) accountLoads.delete(key);
    });
    accountLoads.set(key, load);
    return load;
  }

  async function downloadAccountExport(baseUrl: string): Promise<AccountExport> {
    const fallback = text('accountExportFailed');
    const response = await authenticated(`${trimBaseUrl(baseUrl)}/account/export`, { method: 'GET', headers: { accept: 'application/json' } });
    if (!response.ok) {
      const failure = await serverErrorText(response, fallback);
      throw new AccountError(failure.code === 'account_export_too_large' ? text('accountExportTooLarge') : failure.text);
    }
    let record: AccountExport;
    try {
      record = checkAccountExport(await response.json());
    } catch {
      throw new AccountError(fallback);
    }
    saveFile(EXPORT_FILE_NAME, JSON.stringify(record, null, 2));
    return record;
  }

  async function deleteAccount(baseUrl: string): Promise<DeletionStatus> {
    const fallback = text('accountDeleteFailed');
    const response = await authenticated(`${trimBaseUrl(baseUrl)}/account/delete`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ confirm: true }),
    });
    if (!response.ok) throw new AccountError((await serverErrorText(response, fallback)).text);
    let status: DeletionStatus;
    try {
      status = checkDeletion(await response.json());
    } catch {
      throw new AccountError(fallback);
    }
    await logout();
    return status;
  }

  setTitleTokenSource((baseUrl) => getAccessToken(baseUrl));

  return {
    initAccount,
    getAccountState: state,
    onAccountChanged(listener: (state: AccountState) => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    /** Hears every replacement of the session, for the chat controller's stop. */
    onSessionChanged(listener: () => void): () => void {
      sessionListeners.add(listener);
      return () => sessionListeners.delete(listener);
    },
    getAccountGeneration: () => generation,
    startMagicLink,
    startGoogleSignIn,
    redeemCode,
    confirmAccountSwitch,
    rejectAccountSwitch,
    getAccessToken,
    requestRefresh,
    getAccount,
    lastKnownAccount,
    downloadAccountExport,
    deleteAccount,
    logout,
    serverErrorText,
  };
}

let pageController: AccountController | null = null;

/** The page's one account controller. */
export function accountController(): AccountController {
  pageController ??= createAccountController();
  return pageController;
}
