// Every request of the pages goes through here: each kind of request gets a time and retry
// budget, only what is safe to repeat is repeated, and the total deadline also bounds the body.
import { appFetch, type AppFetchInit } from '../bridge/appFetch';

export interface NetProfile {
  /** Until the response head arrives, per attempt. */
  timeoutMs: number;
  /** For all attempts, the waits between them and the whole body. */
  totalTimeoutMs: number;
  maxAttempts: number;
  /** The wait before attempt n + 1 is element n - 1; a missing element means 0. */
  backoffMs: readonly number[];
}

export type NetProfileName = 'chat' | 'metadata' | 'search' | 'title' | 'background';

export const NET_PROFILES: Readonly<Record<NetProfileName, NetProfile>> = {
  chat: { timeoutMs: 15_000, totalTimeoutMs: 120_000, maxAttempts: 1, backoffMs: [] },
  metadata: { timeoutMs: 5_000, totalTimeoutMs: 10_000, maxAttempts: 2, backoffMs: [250] },
  search: { timeoutMs: 8_000, totalTimeoutMs: 8_000, maxAttempts: 1, backoffMs: [] },
  title: { timeoutMs: 20_000, totalTimeoutMs: 40_000, maxAttempts: 1, backoffMs: [] },
  background: { timeoutMs: 10_000, totalTimeoutMs: 10_000, maxAttempts: 1, backoffMs: [] },
};

export const RETRYABLE_STATUSES: ReadonlySet<number> = new Set([408, 425, 429, 500, 502, 503, 504]);

const NETWORK_CODES = new Set(['ECONNRESET', 'ECONNREFUSED', 'ETIMEDOUT', 'ENETUNREACH', 'EAI_AGAIN', 'EHOSTUNREACH']);

export const TIMEOUT_MESSAGE = 'Netzwerkaufruf überschritt das Zeitlimit';

export class TimeoutError extends Error {
  constructor() {
    super(TIMEOUT_MESSAGE);
    this.name = 'TimeoutError';
  }
}

/** Options added to every request that carries a user's provider key: its redirects are never followed. */
export const noRedirectOptions = Object.freeze({ redirect: 'error', maxRedirections: 0, connectTimeout: 8000 } as const);

export function isNetworkFailure(error: unknown): boolean {
  if (error instanceof TypeError) return true;
  if (typeof error !== 'object' || error === null) return false;
  const { name, code } = error as { name?: unknown; code?: unknown };
  return name === 'AbortError' || name === 'TimeoutError' || (typeof code === 'string' && NETWORK_CODES.has(code));
}

export interface ResilientOptions {
  profile: NetProfileName;
  onAttempt?: (attempt: number, profile: NetProfileName) => void;
}

/** The wait before the next attempt: a retry-after in seconds where given, else the profile's backoff. */
function waitAfter(attempt: number, retryAfter: string | null, profile: NetProfile): number {
  const seconds = retryAfter?.trim() ?? '';
  // Only a plain number of seconds; the date form is ignored.
  const wait = /^(\d+(\.\d*)?|\.\d+)$/.test(seconds) ? Math.round(Number(seconds) * 1000) : (profile.backoffMs[attempt - 1] ?? 0);
  return Math.min(wait, profile.totalTimeoutMs);
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new Error('Request aborted');
}

function sleep(ms: number, signal: AbortSignal | null): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortReason(signal));
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortReason(signal!));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

/** One attempt's own abort, followed by the caller's signal until it is released. */
class AttemptSignal {
  private readonly controller = new AbortController();
  private readonly follow = () => this.controller.abort();

  constructor(private readonly caller: AbortSignal | null) {
    if (caller?.aborted) this.controller.abort();
    else caller?.addEventListener('abort', this.follow, { once: true });
  }

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  abort(): void {
    this.controller.abort();
  }

  release(): void {
    this.caller?.removeEventListener('abort', this.follow);
  }
}

/** The response with a body whose every read ends at the deadline, aborting the request there. */
function bindBodyToDeadline(response: Response, deadline: number, attempt: AttemptSignal): Response {
  const source = response.body;
  if (!source) {
    attempt.release();
    return response;
  }
  const reader = source.getReader();
  let finished = false;
  const finish = () => {
    finished = true;
    attempt.release();
  };
  const expire = (controller: ReadableStreamDefaultController<Uint8Array>) => {
    finish();
    attempt.abort();
    void reader.cancel().catch(() => {});
    controller.error(new TimeoutError());
  };
  const body = new ReadableStream<Uint8Array>({
    async pull(controller) {
      if (finished) return;
      const remaining = deadline - Date.now();
      if (remaining <= 0) {
        expire(controller);
        return;
      }
      let timer: ReturnType<typeof setTimeout> | undefined;
      const timedOut = Symbol('timed out');
      const deadlinePassed = new Promise<typeof timedOut>((resolve) => {
        timer = setTimeout(() => resolve(timedOut), remaining);
      });
      try {
        const result = await Promise.race([reader.read(), deadlinePassed]);
        if (result === timedOut) {
          expire(controller);
        } else if (result.done) {
          finish();
          controller.close();
        } else if (result.value === undefined) {
          finish();
          controller.error(new Error('Response body read returned no chunk'));
        } else {
          controller.enqueue(result.value);
        }
      } catch (error) {
        finish();
        controller.error(error);
      } finally {
        clearTimeout(timer);
      }
    },
    cancel(reason) {
      finish();
      return reader.cancel(reason).catch(() => {});
    },
  });
  return withBody(response, body);
}

/** A copy of the response as received, with another body stream. */
function withBody(response: Response, body: ReadableStream<Uint8Array>): Response {
  // Response refuses statuses below 200; those never get here with a body, but keep the status exact.
  const status = response.status;
  const copy = new Response(body, {
    status: status < 200 ? 200 : status,
    statusText: response.statusText,
    headers: response.headers,
  });
  Object.defineProperty(copy, 'url', { value: response.url });
  if (status < 200) Object.defineProperty(copy, 'status', { value: status });
  return copy;
}

function isRetrySafe(input: RequestInfo | URL, init: AppFetchInit): boolean {
  if (typeof ReadableStream !== 'undefined' && init.body instanceof ReadableStream) return false;
  const method = (init.method ?? (input instanceof Request ? input.method : 'GET')).toUpperCase();
  return method === 'GET' || method === 'HEAD' || method === 'OPTIONS';
}

export async function resilientFetch(
  input: RequestInfo | URL,
  init: AppFetchInit = {},
  options: ResilientOptions,
): Promise<Response> {
  const callerSignal = init.signal ?? (input instanceof Request ? input.signal : null);
  const profile = NET_PROFILES[options.profile];
  const deadline = Date.now() + profile.totalTimeoutMs;
  const retrySafe = isRetrySafe(input, init);
  let lastError: unknown = null;

  for (let attempt = 1; attempt <= profile.maxAttempts; attempt += 1) {
    const remaining = deadline - Date.now();
    if (remaining <= 0) throw lastError ?? new TimeoutError();
    options.onAttempt?.(attempt, options.profile);

    const attemptSignal = new AttemptSignal(callerSignal);
    let timedOut = false;
    const headTimer = setTimeout(() => {
      timedOut = true;
      attemptSignal.abort();
    }, Math.min(profile.timeoutMs, Math.max(1, remaining)));
    const last = attempt === profile.maxAttempts;

    let response: Response;
    try {
      response = await appFetch(input, { ...init, signal: attemptSignal.signal });
    } catch (error) {
      clearTimeout(headTimer);
      attemptSignal.release();
      if (callerSignal?.aborted) throw error;
      const failure = timedOut ? new TimeoutError() : error;
      lastError = failure;
      if (!retrySafe || !isNetworkFailure(failure) || last) throw failure;
      const wait = waitAfter(attempt, null, profile);
      if (Date.now() + wait >= deadline) throw failure;
      await sleep(wait, callerSignal);
      continue;
    }
    clearTimeout(headTimer);

    if (!retrySafe || !RETRYABLE_STATUSES.has(response.status) || last) {
      return bindBodyToDeadline(response, deadline, attemptSignal);
    }
    const wait = waitAfter(attempt, response.headers.get('retry-after'), profile);
    if (Date.now() + wait >= deadline) return bindBodyToDeadline(response, deadline, attemptSignal);
    void response.body?.cancel().catch(() => {});
    attemptSignal.release();
    await sleep(wait, callerSignal);
  }
  throw lastError ?? new Error('Netzwerkaufruf fehlgeschlagen');
}
