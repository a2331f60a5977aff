// fetch through the native HTTP facility, so the webview's cross-origin rules do not apply.
import { getHost } from './hostHolder';

export interface AppFetchInit extends RequestInit {
  maxRedirections?: number;
  connectTimeout?: number;
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function cancelledError(): Error {
  return new Error('Request cancelled');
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
  const abort = () => {
    void (responseId === null ? http.cancel(requestId) : http.cancelBody(responseId)).catch(() => {});
  };
  if (signal.aborted) {
    abort();
    throw cancelledError();
  }
  signal.addEventListener('abort', abort, { once: true });

  let head;
  try {
    head = await http.send(requestId);
  } catch (error) {
    signal.removeEventListener('abort', abort);
    if (signal.aborted) throw cancelledError();
    throw error;
  }
  if (signal.aborted) {
    void http.cancelBody(head.responseId).catch(() => {});
    throw cancelledError();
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
          try {
            const chunk = await http.readBody(bodyId);
            if (chunk === null) {
              signal.removeEventListener('abort', abort);
              controller.close();
            } else {
              controller.enqueue(chunk);
            }
          } catch (error) {
            controller.error(signal.aborted ? cancelledError() : error);
          }
        },
        cancel() {
          signal.removeEventListener('abort', abort);
          return http.cancelBody(bodyId).catch(() => {});
        },
      });
  if (!stream) signal.removeEventListener('abort', abort);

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
