// Credentials and sign-in: API keys in the credential store, the device id, the stored
// account session and the sign-in exchange.
import { call } from './hostHolder';

export const getApiKey = () => call<string | null>('get_api_key');
export const setApiKey = (value: string) => call<null>('set_api_key', { value });
export const getProviderApiKey = (providerId: string) => call<string | null>('get_provider_api_key', { providerId });
export const setProviderApiKey = (providerId: string, value: string) =>
  call<null>('set_provider_api_key', { providerId, value });
export const deleteProviderApiKey = (providerId: string) => call<null>('delete_provider_api_key', { providerId });
export const getSearchApiKey = (sourceId: string) => call<string | null>('get_search_api_key', { sourceId });
export const setSearchApiKey = (sourceId: string, value: string) =>
  call<null>('set_search_api_key', { sourceId, value });
export const deleteSearchApiKey = (sourceId: string) => call<null>('delete_search_api_key', { sourceId });
export const getDeviceId = () => call<string>('get_device_id');
export const getAuthSession = () => call<{ email: string; sub: string } | null>('get_auth_session');
export const setAuthSession = (session: unknown) =>
  call<null>('set_auth_session', { value: session === undefined || session === null ? '' : JSON.stringify(session) });
export const deleteAuthSession = () => call<null>('delete_auth_session');
export const authLoginChallenge = () => call<{ challenge: string; state: string }>('auth_login_challenge');
export const authExchange = (code: string, state: string) =>
  call<Record<string, unknown>>('auth_exchange', { code, state });
export const authConfirmAccountSwitch = () => call<Record<string, unknown>>('auth_confirm_account_switch');
export const authRejectAccountSwitch = () => call<null>('auth_reject_account_switch');
export const authRefresh = (force = false) => call<Record<string, unknown>>('auth_refresh', { force });
