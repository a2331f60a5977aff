// The managed chat request: refused before sending when the service would not take its size,
// sent with the access token, and repeated once with a renewed token after a 401.
import { translate } from '../i18n/translate';
import { ChatError } from './chatErrors';
import { trimBaseUrl } from './providers';
import { resilientFetch, type NetProfileName } from './resilientFetch';
import { serviceLimitsStore, type ServiceLimitsStore } from './serviceLimits';
import type { ChatStreamRequest } from './streamTypes';

/** The UTF-8 size of a text: a surrogate pair counts 4 bytes, a lone surrogate 3. */
export function utf8ByteLength(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i += 1;
    } else bytes += 3;
  }
  return bytes;
}

export interface ManagedSend {
  response: Response;
  /** The token the response was answered for, to keep it out of logged error bodies. */
  token: string | null;
  /** Unlinks the request's abort from the caller's; call when the request has ended. */
  release(): void;
}

export function managedChatUrl(baseUrl: string): string {
  return `${trimBaseUrl(baseUrl)}/chat/completions`;
}

export async function sendManagedChat(
  request: Pick<ChatStreamRequest, 'baseUrl' | 'authToken' | 'renewAuthToken' | 'signal'>,
  body: string,
  limits: ServiceLimitsStore = serviceLimitsStore,
  profile: NetProfileName = 'chat',
): Promise<ManagedSend> {
  if (!limits.serviceBodyFits(request.baseUrl, utf8ByteLength(body))) {
    throw new ChatError(translate('chatError_request_too_large'), { retryable: false, code: 'request_too_large', unsent: true });
  }
  const controller = new AbortController();
  const caller = request.signal;
  const follow = () => controller.abort(caller?.reason);
  if (caller?.aborted) controller.abort(caller.reason);
  else caller?.addEventListener('abort', follow, { once: true });
  const release = () => caller?.removeEventListener('abort', follow);

  const post = (token: string | null) =>
    resilientFetch(
      managedChatUrl(request.baseUrl),
      {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
        body,
        signal: controller.signal,
      },
      { profile },
    );

  try {
    let token = request.authToken || null;
    let response = await post(token);
    if (response.status === 401 && request.renewAuthToken && !controller.signal.aborted) {
      // The refusal is kept, so a 401 that stands is still classified by its own body.
      const refusal = await response.text().catch(() => '');
      const fresh = await request.renewAuthToken().catch(() => null);
      if (fresh && fresh !== token && !controller.signal.aborted) {
        token = fresh;
        response = await post(token);
      } else {
        response = new Response(refusal, { status: 401, statusText: response.statusText, headers: response.headers });
      }
    }
    return { response, token, release };
  } catch (error) {
    release();
    throw error;
  }
}
