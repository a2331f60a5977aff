// fetch through the native HTTP facility, so the webview's cross-origin rules do not apply.
import { getHost } from './hostHolder';

export interface AppFetchInit extends RequestInit {
  maxRedirections?: number;
  connectTimeout?: number;
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

/** Named as a browser's fetch names a cancellation, so callers recognise it the same way. */
function cancelledError(): Error {
  const error = new Error('Request cancelled');
  error.name = 'AbortError';
  return error;
}

/** A promise that rejects once the signal aborts, with a way to stop listening. */
function onAbort(signal: AbortSignal): { aborted: Promise<never>; dispose(): void } {
  let listener = () => {};
  const aborted = new Promise<never>((_, reject) => {
    listener = () => reject(cancelledError());
    signal.addEventListener('abort', listener, { once: true });
  });
  aborted.catch(() => {});
  return { aborted, dispose: () => signal.removeEventListener('abort', listener) };
}

export async function appFetch(input: RequestInfo | URL, init: AppFetchInit = {}): Promise<Response> {
  const { maxRedirections, connectTimeout, ...requestInit } = init;
  const request = new Request(input, requestInit);
  const signal = request.signal;
  if (signal.aborted) throw cancelledError();

  const body = request.body ? new Uint8Array(await request.arrayBuffer()) : null;
  const headers: [string, string][] = [];
  request.headers.forEach((value, name) => headers.push([name, value]));

  const http = getHost().http;
  const requestId = await http.start({
    method: request.method,
    url: request.url,
    headers,
    body,
    ...(maxRedirections !== undefined ? { maxRedirections } : {}),
    ...(connectTimeout !== undefined ? { connectTimeout } : {}),
  });

  let responseId: number | null = null;
  const cancel = () => {
    void (responseId === null ? http.cancel(requestId) : http.cancelBody(responseId)).catch(() => {});
  };
  if (signal.aborted) {
    cancel();
    throw cancelledError();
  }
  signal.addEventListener('abort', cancel, { once: true });

  // The abort answers at once even while the host is still busy with the request.
  const sendAbort = onAbort(signal);
  const sending = http.send(requestId);
  let head;
  try {
    head = await Promise.race([sending, sendAbort.aborted]);
  } catch (error) {
    signal.removeEventListener('abort', cancel);
    if (signal.aborted) {
      // A head that still arrives has a body to release.
      sending.then((late) => void http.cancelBody(late.responseId).catch(() => {}), () => {});
      throw cancelledError();
    }
    // As a browser's fetch: a request that reached no response is a TypeError.
    throw new TypeError(error instanceof Error ? error.message : String(error), { cause: error });
  } finally {
    sendAbort.dispose();
  }
  responseId = head.responseId;
  const bodyId = head.responseId;

  const stream = NULL_BODY_STATUSES.has(head.status)
    ? null
    : new ReadableStream<Uint8Array>({
        async pull(controller) {
          if (signal.aborted) {
            controller.error(cancelledError());
            return;
          }
          const readAbort = onAbort(signal);
          try {
            const chunk = await Promise.race([http.readBody(bodyId), readAbort.aborted]);
            if (chunk === null) {
              signal.removeEventListener('abort', cancel);
              controller.close();
            } else {
              controller.enqueue(chunk);
            }
          } catch (error) {
            controller.error(signal.aborted ? cancelledError() : error);
          } finally {
            readAbort.dispose();
          }
        },
        cancel() {
          signal.removeEventListener('abort', cancel);
          return http.cancelBody(bodyId).catch(() => {});
        },
      });
  if (!stream) {
    signal.removeEventListener('abort', cancel);
    void http.cancelBody(bodyId).catch(() => {});
  }

  // Response refuses informational statuses; those carry no body, so the status is set afterwards.
  const informational = head.status < 200;
  const response = new Response(stream, {
    status: informational ? 200 : head.status,
    statusText: head.statusText,
    headers: head.headers,
  });
  Object.defineProperty(response, 'url', { value: head.url });
  if (informational) Object.defineProperty(response, 'status', { value: head.status });
  return response;
}
