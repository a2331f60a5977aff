// The failure the chat shows. The user's own provider is explained in English in every
// interface language; the managed service through its "chatError_" texts in the interface language.
import { hasText, translate } from '../i18n/translate';
import { EN } from '../i18n/tables';
import { classifyProviderFailure, redactSecret } from './failures';
import { firstChars } from '../text/characters';

export interface ChatErrorOptions {
  retryable: boolean;
  /** Asks for a settings or sign-in action instead of a retry; never retryable. */
  blocked?: boolean;
  code?: string;
  /** Refused by the page before the request left: says nothing about the service's state. */
  unsent?: boolean;
}

export class ChatError extends Error {
  readonly retryable: boolean;
  readonly blocked?: boolean;
  readonly code?: string;
  readonly unsent?: boolean;

  constructor(message: string, options: ChatErrorOptions) {
    super(message);
    this.name = 'ChatError';
    this.retryable = options.blocked ? false : options.retryable;
    if (options.blocked) this.blocked = true;
    if (options.code !== undefined) this.code = options.code;
    if (options.unsent) this.unsent = true;
  }
}

export const BLOCKED_BASE_URL = 'Die Anbieteradresse ist ungültig oder unsicher.';

/** An own-key request refused before sending: its base URL is unusable or its preset has no chat endpoint. */
export const blockedBaseUrlError = () => new ChatError(BLOCKED_BASE_URL, { retryable: false, blocked: true, code: 'invalid_base_url' });

const LOG_PREFIX_LENGTH = 80;
const BLOCKING_SERVICE_CODES = new Set(['not_authenticated', 'account_locked']);

const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

function readCodeAndMessage(body: string): { code?: string; message?: unknown } {
  try {
    const parsed: unknown = JSON.parse(body);
    const error = typeof parsed === 'object' && parsed !== null ? (parsed as { error?: unknown }).error : undefined;
    if (typeof error !== 'object' || error === null) return {};
    const { code, message } = error as { code?: unknown; message?: unknown };
    return { ...(typeof code === 'string' ? { code } : {}), message };
  } catch {
    return {};
  }
}

/** Which request a stream answered: its failures and an empty answer are explained by route. */
export type StreamRoute = 'managed' | 'chat' | 'responses' | 'search';

/**
 * A failed response as the chat shows it. `secret` is the key or token the request carried:
 * providers echo it in error bodies, so it is replaced before the body is logged. `responses`:
 * the request went to the own provider's Responses endpoint for its built-in web search.
 */
export async function toChatError(
  response: Response,
  model: string,
  managed: boolean,
  secret?: string | null,
  responses = false,
): Promise<ChatError> {
  const status = response.status;
  const body = await response.text().catch(() => '');
  const { code, message } = readCodeAndMessage(body);
  if (body !== '') {
    const excerpt = firstChars(redactSecret(body, secret), LOG_PREFIX_LENGTH);
    // An empty account is the user's business, not a fault: it stays out of the diagnostics log.
    if (code === 'insufficient_credits') console.info(`provider quota: ${excerpt}`);
    else console.error(`provider error ${status}: ${excerpt}`);
  }
  const withCode = (options: ChatErrorOptions): ChatErrorOptions => (code === undefined ? options : { ...options, code });
  const serviceRetryable = status === 429 || status >= 500;

  if (managed) {
    if (status === 401) return new ChatError(translate('accountRequired'), withCode({ retryable: false, blocked: true }));
    if (code !== undefined) {
      const key = `chatError_${code}`;
      const text = hasText(key) ? String(translate(key)) : nonBlank(message) ? message : null;
      if (text !== null) {
        const blocked = BLOCKING_SERVICE_CODES.has(code);
        return new ChatError(text, { retryable: serviceRetryable, blocked, code });
      }
    } else if (nonBlank(message)) {
      return new ChatError(message, { retryable: serviceRetryable });
    }
  } else {
    const failure = classifyProviderFailure(status, body);
    // A chat-completions server has no such path: the address is right, the web search setting is
    // not. Once the user has changed it, Send again asks the same question by the other route.
    if (responses && (failure.code === 'endpoint_missing' || (status === 405 && failure.code === 'provider_failed'))) {
      return new ChatError(String(translate('webSearchEndpointMissing')), withCode({ retryable: true }));
    }
    switch (failure.code) {
      case 'key_invalid':
        return new ChatError(EN.apiKeyInvalid, withCode({ retryable: false, blocked: true }));
      case 'quota_exhausted':
        return new ChatError(EN.providerNoCredit, withCode({ retryable: false }));
      case 'model_missing':
        return new ChatError(EN.modelEndpointMissing(model), withCode({ retryable: false }));
      case 'endpoint_missing':
        return new ChatError(EN.providerEndpointMissing, withCode({ retryable: false }));
      case 'redirect':
        return new ChatError(EN.providerRedirect, { retryable: false, blocked: true, code: 'invalid_base_url' });
      case 'rate_limited':
        return new ChatError(EN.rateLimit, withCode({ retryable: true }));
      default:
        if (status === 403) return new ChatError(EN.providerForbidden, withCode({ retryable: false, blocked: true }));
    }
  }

  if (status === 403) return new ChatError(EN.apiKeyInvalid, withCode({ retryable: false, blocked: true }));
  if (status === 404) return new ChatError(EN.modelEndpointMissing(model), withCode({ retryable: false }));
  if (status === 429) return new ChatError(EN.rateLimit, withCode({ retryable: true }));
  if (status === 400 && /image|vision|multimodal/i.test(body)) {
    return new ChatError(EN.modelNoVision(model), withCode({ retryable: false }));
  }
  if (status === 400 && /web.?search|tool|responses/i.test(body)) {
    return new ChatError(EN.webSearchUnsupported(model), withCode({ retryable: false }));
  }
  if (status >= 500) return new ChatError(EN.serverError, withCode({ retryable: true }));
  return new ChatError(EN.requestFailed, withCode({ retryable: false }));
}

/** A request that produced no response. */
export function networkChatError(error: unknown, baseUrl: string, managed: boolean): ChatError {
  if (typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError') {
    return new ChatError('Cancelled.', { retryable: true });
  }
  if (/^https?:\/\//i.test(baseUrl)) {
    return managed
      ? new ChatError(EN.serviceUnreachable, { retryable: true, code: 'service_unreachable' })
      : new ChatError(EN.noConnection, { retryable: true, code: 'byok_unreachable' });
  }
  return new ChatError(EN.invalidBaseUrl, { retryable: false, blocked: true, code: 'invalid_base_url' });
}

/**
 * A stream that ended without answer text, reasoning or an error: a success in form only. The
 * Responses route names the web search setting, since a server without it may answer there in
 * another format that yields nothing.
 */
export function noAnswerError(route: StreamRoute): ChatError {
  const options: ChatErrorOptions = { retryable: true, code: 'empty_answer' };
  if (route === 'managed') return new ChatError(String(translate('chatError_empty_answer')), options);
  if (route === 'responses') return new ChatError(String(translate('providerNoAnswerWebSearch')), options);
  return new ChatError(EN.providerNoAnswer, options);
}
