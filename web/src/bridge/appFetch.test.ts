// @vitest-environment node
// appFetch over the host's HTTP facility against loopback servers: what a page sees of
// cancellations, failed connections and redirects.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { until, useEngineHost } from '../../test-support/harness';
import { gate, json, redirect, startLoopbackServer, type LoopbackServer } from '../../test-support/loopback';
import { appFetch } from './appFetch';

useEngineHost();

let origin: LoopbackServer;
let other: LoopbackServer;

beforeAll(async () => {
  origin = await startLoopbackServer();
  other = await startLoopbackServer();
  const echo = (server: LoopbackServer) =>
    server
      .route('GET', '/echo', (r) => json(200, { method: r.method, headers: r.headers, body: r.text() }))
      .route('POST', '/echo', (r) => json(200, { method: r.method, headers: r.headers, body: r.text() }));
  echo(origin);
  echo(other);
  // "/hops?n=N" redirects N times before it answers.
  origin.route('GET', '/hops', (r) => {
    const n = Number(new URL(r.path, origin.origin).searchParams.get('n'));
    return n > 0 ? redirect(302, `/hops?n=${n - 1}`) : json(200, { done: true });
  });
});

afterAll(async () => {
  await origin.close();
  await other.close();
});

const KEYED = { authorization: 'Bearer k', 'x-api-key': 'k', cookie: 'c=1', accept: 'application/json', 'content-type': 'text/plain' };

describe('appFetch', () => {
  it('rejects a cancelled request with an AbortError "Request cancelled" and closes the connection', async () => {
    const held = gate();
    origin.next('GET', '/slow', { status: 200, holdHead: held });
    const before = origin.requests.length;
    const controller = new AbortController();
    const pending = appFetch(origin.url('/slow'), { signal: controller.signal });
    await until(() => origin.requests.length === before + 1, 'the request');
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError', message: 'Request cancelled' });
    await until(() => origin.requests[before]!.clientClosed, 'the connection closed');
    held.release();
  });

  it('turns a failed connection into a TypeError carrying the native text', async () => {
    const gone = await startLoopbackServer();
    const url = gone.url('/x');
    await gone.close();
    const error = await appFetch(url).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TypeError);
    expect((error as Error).message).toMatch(/^error sending request: .*ECONNREFUSED/);
  });

  it.each<[string, number, string, string | null, Record<string, unknown>]>([
    ['a same-origin 302 after GET keeps every header', 302, 'GET', 'same', { method: 'GET', kept: Object.keys(KEYED) }],
    ['a cross-origin hop keeps only the safelisted headers', 302, 'GET', 'other', { method: 'GET', kept: ['accept', 'content-type'] }],
    ['a 302 after POST continues as GET without a body', 302, 'POST', 'same', { method: 'GET', body: '' }],
    ['a 303 after POST continues as GET without a body', 303, 'POST', 'same', { method: 'GET', body: '' }],
    ['a 307 keeps method and body', 307, 'POST', 'same', { method: 'POST', body: 'payload' }],
    ['a 308 to another origin keeps method and body', 308, 'POST', 'other', { method: 'POST', body: 'payload' }],
  ])('follows redirects: %s', async (_name, status, method, where, expected) => {
    const target = (where === 'same' ? origin : other).url('/echo');
    origin.next(method, '/moved', redirect(status, target));
    const response = await appFetch(origin.url('/moved'), {
      method,
      headers: KEYED,
      ...(method === 'POST' ? { body: 'payload' } : {}),
    });
    expect(response.status).toBe(200);
    expect(response.url).toBe(target);
    const seen = (await response.json()) as { method: string; headers: Record<string, string>; body: string };
    expect(seen.method).toBe(expected.method);
    if ('body' in expected) expect(seen.body).toBe(expected.body);
    if ('kept' in expected) {
      const sent = Object.keys(KEYED).filter((name) => name in seen.headers);
      expect(sent).toEqual(expected.kept);
    }
  });

  it('answers the redirect itself with maxRedirections 0, and never asks its target', async () => {
    const before = other.requestsTo('/echo').length;
    origin.next('GET', '/moved', redirect(301, other.url('/echo')));
    const response = await appFetch(origin.url('/moved'), { maxRedirections: 0 });
    expect(response.status).toBe(301);
    expect(response.headers.get('location')).toBe(other.url('/echo'));
    expect(other.requestsTo('/echo')).toHaveLength(before);
  });

  it.each(['Content-Length', 'Transfer-Encoding', 'Host', 'Expect'])('refuses a %s header of the page before sending', async (name) => {
    const before = origin.requests.length;
    const hidden = 'GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n';
    await expect(
      appFetch(origin.url('/echo'), { method: 'POST', headers: { [name]: name === 'Content-Length' ? '0' : 'x' }, body: hidden }),
    ).rejects.toThrow(`error sending request: header ${name.toLowerCase()} is set by the HTTP client`);
    expect(origin.requests).toHaveLength(before);
  });

  it('follows at most 20 hops, and none that leave the fetch scope', async () => {
    expect((await appFetch(origin.url('/hops?n=20'))).status).toBe(200);
    await expect(appFetch(origin.url('/hops?n=21'))).rejects.toThrow(new TypeError('too many redirects (more than 20)'));
    await expect(appFetch(origin.url('/hops?n=3'), { maxRedirections: 2 })).rejects.toThrow('too many redirects (more than 2)');
    origin.next('GET', '/moved', redirect(302, 'http://redirected.invalid/'));
    await expect(appFetch(origin.url('/moved'))).rejects.toThrow(
      new TypeError('url not allowed on the configured scope: http://redirected.invalid/'),
    );
  });
});
