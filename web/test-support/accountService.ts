// The service's account routes answered through the fake host's HTTP, for the view tests.
import type { HttpRequest } from '../src/bridge/host';
import type { FakeBackend, FakeHttpResponse } from '../src/fake/fakeBackend';

export const SERVICE = 'https://api.ruvadi.app/v1';

export type Route = (request: HttpRequest, body: unknown) => FakeHttpResponse;

export const json = (status: number, value: unknown): FakeHttpResponse => ({
  status,
  headers: [['content-type', 'application/json']],
  chunks: [JSON.stringify(value)],
});

/** Answers "METHOD /path" below the service from `routes`, everything else with 404; returns what was asked. */
export function serveAccount(backend: FakeBackend, routes: Record<string, Route>): { method: string; path: string; body: unknown; auth: string | null }[] {
  const seen: { method: string; path: string; body: unknown; auth: string | null }[] = [];
  backend.httpHandler = (request) => {
    const path = request.url.startsWith(SERVICE) ? request.url.slice(SERVICE.length) : request.url;
    const body = request.body ? JSON.parse(new TextDecoder().decode(request.body)) : null;
    const auth = request.headers.find(([name]) => name.toLowerCase() === 'authorization')?.[1] ?? null;
    seen.push({ method: request.method, path, body, auth });
    const route = routes[`${request.method} ${path}`];
    return route ? route(request, body) : { status: 404 };
  };
  return seen;
}
