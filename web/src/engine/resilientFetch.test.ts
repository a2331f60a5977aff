// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { until, useEngineHost, useFakeClock } from '../../test-support/harness';
import { NodeHttpTransport } from '../../test-support/nodeHttp';
import { CLOSE, gate, json, redirect, startLoopbackServer, streamReply, type LoopbackServer } from '../../test-support/loopback';
import { TEST_SECRETS } from '../../test-support/secrets';
import { SERVICE_CATALOG, startProviderServer, startSearchServer, startServiceServer } from '../../test-support/servers';
import { toChatError } from './chatErrors';
import { checkCatalogContract, checkServiceLimitsContract } from './contracts';
import { describeProviderFailure, readErrorBody } from './failures';
import { providerAuthHeaders } from './providers';
import { noRedirectOptions, resilientFetch, TimeoutError, type NetProfileName } from './resilientFetch';

const { backend, probe } = useEngineHost();
useFakeClock();

let service: LoopbackServer;
let provider: LoopbackServer;

beforeAll(async () => {
  service = await startServiceServer();
  provider = await startProviderServer();
});

afterAll(async () => {
  await service.close();
  await provider.close();
});

/** Starts a request and records when each attempt began, relative to the start. */
function track(url: string, init: RequestInit & { maxRedirections?: number }, profile: NetProfileName) {
  const t0 = Date.now();
  const attempts: number[] = [];
  const startedBefore = probe.started;
  const outcome = resilientFetch(url, init, { profile, onAttempt: () => attempts.push(Date.now() - t0) }).then(
    (response) => ({ response, error: null, at: Date.now() - t0 }),
    (error: unknown) => ({ response: null, error, at: Date.now() - t0 }),
  );
  const settled = (requests: number) =>
    until(() => probe.started === startedBefore + requests && probe.idle(), `${requests} settled request(s)`);
  return { attempts, outcome, settled };
}

const ownKeyPost = (signal?: AbortSignal): RequestInit & { maxRedirections?: number } => ({
  method: 'POST',
  headers: { 'Content-Type': 'application/json', ...providerAuthHeaders('openai', TEST_SECRETS.providerKey) },
  body: JSON.stringify({ model: 'test-model', stream: true, messages: [] }),
  ...noRedirectOptions,
  ...(signal ? { signal } : {}),
});

describe('retries', () => {
  it('tries a metadata GET answered 503 again after 250 ms', async () => {
    service.next('GET', '/catalog', json(503, {}));
    const { attempts, outcome, settled } = track(service.url('/catalog'), {}, 'metadata');
    await settled(1);
    await vi.advanceTimersByTimeAsync(250);
    const { response } = await outcome;
    expect(response?.status).toBe(200);
    expect(await response?.json()).toMatchObject({ version: 1 });
    expect(attempts).toEqual([0, 250]);
  });

  it('returns the second 503 when the retry fails too', async () => {
    service.next('GET', '/catalog', json(503, { n: 1 }), json(503, { n: 2 }));
    const { attempts, outcome, settled } = track(service.url('/catalog'), {}, 'metadata');
    await settled(1);
    await vi.advanceTimersByTimeAsync(250);
    const { response } = await outcome;
    expect(response?.status).toBe(503);
    expect(await response?.json()).toEqual({ n: 2 });
    expect(attempts).toEqual([0, 250]);
  });

  it.each([
    [408, 2], [425, 2], [429, 2], [500, 2], [502, 2], [503, 2], [504, 2],
    [501, 1], [505, 1], [404, 1], [409, 1],
  ])('answers %i with %i attempt(s)', async (status, count) => {
    service.next('GET', '/catalog', ...Array.from({ length: count }, () => json(status, {})));
    const { attempts, outcome, settled } = track(service.url('/catalog'), {}, 'metadata');
    await settled(1);
    await vi.advanceTimersByTimeAsync(250);
    expect((await outcome).response?.status).toBe(status);
    expect(attempts).toHaveLength(count);
  });

  it.each<[string, string, number]>([
    ['GET', '1', 1000],
    ['GET', '1.5', 1500],
    ['GET', '0', 0],
    ['GET', 'Wed, 21 Oct 2015 07:28:00 GMT', 250], // the date form is ignored
    ['GET', '-1', 250],
    ['OPTIONS', '2', 2000],
  ])('%s with retry-after %j waits %i ms', async (method, retryAfter, wait) => {
    service.next(method, '/capabilities', json(503, {}, { 'retry-after': retryAfter }), { status: 204 });
    const { attempts, outcome, settled } = track(service.url('/capabilities'), { method }, 'metadata');
    await settled(1);
    await vi.advanceTimersByTimeAsync(wait);
    await until(() => attempts.length === 2, 'the second attempt');
    expect((await outcome).response?.status).toBe(204);
    expect(attempts).toEqual([0, wait]);
  });

  it('returns a 429 at once when its retry-after would pass the deadline', async () => {
    service.next('GET', '/catalog', json(429, { error: { code: 'rate_limited' } }, { 'retry-after': '30' }));
    const { attempts, outcome } = track(service.url('/catalog'), {}, 'metadata');
    const { response } = await outcome;
    expect(response?.status).toBe(429);
    expect(response?.headers.get('retry-after')).toBe('30');
    expect(attempts).toEqual([0]);
  });

  it('attempts a POST once, whatever the profile allows', async () => {
    service.next('POST', '/catalog', json(503, {}));
    const before = service.requests.length;
    const { attempts, outcome } = track(service.url('/catalog'), { method: 'POST', body: '{}' }, 'metadata');
    expect((await outcome).response?.status).toBe(503);
    expect(attempts).toEqual([0]);
    expect(service.requests.length - before).toBe(1);
  });

  it('retries a metadata GET whose connection was refused, and fails with the type error', async () => {
    const gone = await startLoopbackServer();
    const url = gone.url('/catalog');
    await gone.close();
    const { attempts, outcome, settled } = track(url, {}, 'metadata');
    await settled(1);
    await vi.advanceTimersByTimeAsync(250);
    const { error } = await outcome;
    expect(error).toBeInstanceOf(TypeError);
    expect((error as Error).message).toContain('ECONNREFUSED');
    expect(attempts).toEqual([0, 250]);
  });
});

describe('time limits', () => {
  it('fails a stalled metadata GET twice, the second head timer cut to the deadline', async () => {
    const held = gate();
    service.next('GET', '/catalog', { status: 200, holdHead: held }, { status: 200, holdHead: held });
    const before = service.requests.length;
    const { attempts, outcome } = track(service.url('/catalog'), {}, 'metadata');
    await until(() => service.requests.length === before + 1, 'the first request');
    await vi.advanceTimersByTimeAsync(5000 + 250);
    await until(() => service.requests.length === before + 2, 'the second request');
    await vi.advanceTimersByTimeAsync(4749);
    expect(attempts).toEqual([0, 5250]);
    await vi.advanceTimersByTimeAsync(1);
    const { error, at } = await outcome;
    expect(error).toBeInstanceOf(TimeoutError);
    expect(at).toBe(10_000);
    await until(() => service.requests.slice(before).every((r) => r.clientClosed), 'both connections closed');
    held.release();
  });

  it('fails a chat stall before the head with TimeoutError at 15 s', async () => {
    const held = gate();
    provider.next('POST', '/chat/completions', { ...streamReply('data: [DONE]\n\n'), holdHead: held });
    const before = provider.requests.length;
    const { outcome } = track(provider.url('/chat/completions'), ownKeyPost(), 'chat');
    await until(() => provider.requests.length === before + 1, 'the request');
    await vi.advanceTimersByTimeAsync(14_999);
    await vi.advanceTimersByTimeAsync(1);
    const { error, at } = await outcome;
    expect(error).toBeInstanceOf(TimeoutError);
    expect(error).toMatchObject({ name: 'TimeoutError', message: 'Netzwerkaufruf überschritt das Zeitlimit' });
    expect(at).toBe(15_000);
    await until(() => provider.requests[before]!.clientClosed, 'the connection closed');
    held.release();
  });

  it('cuts a chat stream that is still sending at the 120 s deadline', async () => {
    const pauses = Array.from({ length: 12 }, () => gate());
    const pieces = pauses.flatMap((pause, i) => [`data: {"n":${i}}\n\n`, pause]);
    provider.next('POST', '/chat/completions', streamReply(pieces));
    const before = provider.requests.length;
    const t0 = Date.now();
    const { outcome } = track(provider.url('/chat/completions'), ownKeyPost(), 'chat');
    const response = (await outcome).response!;
    const reader = response.body!.getReader();
    const decoder = new TextDecoder();
    let text = decoder.decode((await reader.read()).value, { stream: true });
    for (let i = 0; i < 11; i += 1) {
      const next = reader.read();
      await vi.advanceTimersByTimeAsync(10_000);
      pauses[i]!.release();
      text += decoder.decode((await next).value, { stream: true });
    }
    expect(text).toBe(Array.from({ length: 12 }, (_, i) => `data: {"n":${i}}\n\n`).join(''));
    const last = reader.read().then(
      () => null,
      (error: unknown) => ({ error, at: Date.now() - t0 }),
    );
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await last).toEqual({ error: new TimeoutError(), at: 120_000 });
    await until(() => provider.requests[before]!.clientClosed, 'the connection closed');
    pauses[11]!.release();
  });
});

describe('own-key requests', () => {
  it('get a redirect as the response and never request its target', async () => {
    provider.next('POST', '/chat/completions', redirect(301, provider.url('/moved')));
    const { response } = await track(provider.url('/chat/completions'), ownKeyPost(), 'chat').outcome;
    expect(response?.status).toBe(301);
    expect(response?.headers.get('location')).toBe(provider.url('/moved'));
    expect(provider.requestsTo('/moved')).toEqual([]);
    expect(backend.httpRequests.at(-1)).toMatchObject({ maxRedirections: 0, connectTimeout: 8000 });
  });

  it('redact the key a refusal echoes before it is logged or shown', async () => {
    const strict = await startProviderServer({ key: 'sk-the-only-good-key' });
    try {
      const headers = providerAuthHeaders('openai', TEST_SECRETS.providerKey);
      const chat = (await track(strict.url('/chat/completions'), { ...ownKeyPost(), headers }, 'chat').outcome).response!;
      expect(chat.status).toBe(401);
      const error = await toChatError(chat, 'test-model', false, TEST_SECRETS.providerKey);
      expect(error).toMatchObject({ blocked: true, code: 'invalid_api_key' });
      const logged = backend.callsOf('diagnostics_log_frontend').at(-1)!.args.message as string;
      expect(logged).toBe('provider error 401: {"error":{"message":"Incorrect API key provided: [redacted]. You can find your A');

      const models = (await track(strict.url('/models'), { headers }, 'metadata').outcome).response!;
      const described = await describeProviderFailure(models, TEST_SECRETS.providerKey);
      expect(described.failure.code).toBe('key_invalid');
      expect(described.detail).toContain('Incorrect API key provided: [redacted].');
    } finally {
      await strict.close();
    }
  });
});

describe('bodies', () => {
  it('end at once on a caller abort mid-body, without a retry, and close the connection', async () => {
    const held = gate();
    service.next('GET', '/catalog', { status: 503, body: ['{"first":', held, '1}'] });
    const controller = new AbortController();
    const before = service.requests.length;
    const { outcome, attempts } = track(service.url('/catalog'), { signal: controller.signal, maxRedirections: 0 }, 'background');
    const reader = (await outcome).response!.body!.getReader();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe('{"first":');
    const pending = reader.read();
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError', message: 'Request cancelled' });
    await until(() => service.requests[before]!.clientClosed, 'the connection closed');
    expect(service.requests.length - before).toBe(1);
    expect(attempts).toEqual([0]);
    held.release();
  });

  it('end the retry wait on a caller abort, with its reason', async () => {
    service.next('GET', '/catalog', json(503, {}));
    const controller = new AbortController();
    const { attempts, outcome, settled } = track(service.url('/catalog'), { signal: controller.signal }, 'metadata');
    await settled(1);
    controller.abort(new Error('window closed'));
    expect((await outcome).error).toEqual(new Error('window closed'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(attempts).toEqual([0]);
  });

  it('fail the read when the server drops the connection mid-stream', async () => {
    provider.next('POST', '/chat/completions', streamReply(['data: {"n":1}\n\n', 'data: {"n"', CLOSE]));
    const response = (await track(provider.url('/chat/completions'), ownKeyPost(), 'chat').outcome).response!;
    const error = await response.text().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect(String((error as Error).message)).toMatch(/^error reading response body: /);
  });

  it('fail a read that yields neither data nor an end', async () => {
    const http = {
      start: async () => 1,
      send: async () => ({ status: 200, statusText: 'OK', url: 'https://x.test/', headers: [], responseId: 2 }),
      readBody: async () => undefined as unknown as null,
      cancel: async () => {},
      cancelBody: async () => {},
    };
    backend.useHttpTransport(http);
    try {
      const response = (await track('https://x.test/', {}, 'background').outcome).response!;
      await expect(response.text()).rejects.toThrow('Response body read returned no chunk');
    } finally {
      backend.useHttpTransport(new NodeHttpTransport());
    }
  });

  it('read an error body of 200 KB only past 64 KiB, then cancel it', async () => {
    const piece = 'e'.repeat(20_000);
    const held = gate();
    service.next('GET', '/capabilities', { status: 500, body: [piece, piece, piece, piece, held, ...Array(6).fill(piece)] });
    const before = service.requests.length;
    const { response } = await track(service.url('/capabilities'), {}, 'background').outcome;
    const text = await readErrorBody(response!);
    expect(text.length).toBe(80_000);
    await until(() => service.requests[before]!.clientClosed, 'the connection closed');
    held.release();
  });
});

describe('the loopback services speak their wire formats', () => {
  const keyed = (key: string) => ({ headers: providerAuthHeaders('openai', key) });

  it('the provider: chat and Responses streams, models and key check, and refusals of a wrong key', async () => {
    const chat = await (await track(provider.url('/chat/completions'), ownKeyPost(), 'chat').outcome).response!.text();
    expect(chat).toContain('"delta":{"content":"Hello"}');
    expect(chat.endsWith('data: [DONE]\n\n')).toBe(true);
    const responses = await (await track(provider.url('/responses'), ownKeyPost(), 'chat').outcome).response!.text();
    expect(responses).toContain('event: response.output_text.delta\ndata: {"type":"response.output_text.delta"');
    const models = (await track(provider.url('/models'), keyed(TEST_SECRETS.providerKey), 'metadata').outcome).response!;
    expect(await models.json()).toMatchObject({ data: [{ id: 'test-model' }] });
    expect((await track(provider.url('/key'), keyed(TEST_SECRETS.providerKey), 'metadata').outcome).response!.status).toBe(200);
    const refused = (await track(provider.url('/key'), keyed('sk-wrong'), 'metadata').outcome).response!;
    expect((await describeProviderFailure(refused, 'sk-wrong')).failure.code).toBe('key_invalid');
  });

  it.each([
    ['exa', { 'x-api-key': TEST_SECRETS.searchKey }, { query: 'q', numResults: 3, type: 'fast' }, 'results'],
    ['tavily', { Authorization: `Bearer ${TEST_SECRETS.searchKey}` }, { query: 'q', max_results: 3 }, 'results'],
    ['serper', { 'X-API-KEY': TEST_SECRETS.searchKey }, { q: 'q', num: 3 }, 'organic'],
  ] as const)('the %s search answers with its list, and refuses another key', async (kind, headers, body, list) => {
    const search = await startSearchServer(kind);
    try {
      const post = (h: Record<string, string>) =>
        track(search.url('/search'), { method: 'POST', headers: { 'Content-Type': 'application/json', ...h }, body: JSON.stringify(body) }, 'search').outcome;
      const found = (await (await post(headers)).response!.json()) as Record<string, unknown[]>;
      expect(found[list]).toHaveLength(3);
      expect((await post({})).response!.status).toBe(401);
    } finally {
      await search.close();
    }
  });

  it('the service: catalogue with entity tag, limits, and the chat stream or a 401 for a refused token', async () => {
    const first = (await track(service.url('/catalog'), {}, 'metadata').outcome).response!;
    const etag = first.headers.get('etag')!;
    const catalog: unknown = await first.json();
    expect(catalog).toEqual(SERVICE_CATALOG);
    expect(() => checkCatalogContract(catalog)).not.toThrow();
    const again = (await track(service.url('/catalog'), { headers: { 'if-none-match': etag } }, 'metadata').outcome).response!;
    expect([again.status, again.body]).toEqual([304, null]);
    const limits = (await track(service.url('/capabilities'), {}, 'metadata').outcome).response!;
    expect(checkServiceLimitsContract(await limits.json())).toEqual({ maxFileBytes: 26_214_400, maxBodyBytes: 33_554_432 });

    const chat = (token: string) =>
      track(service.url('/chat/completions'), { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: '{}' }, 'chat').outcome;
    const stream = await (await chat(TEST_SECRETS.accessToken)).response!.text();
    expect(stream).toContain('data: {"type":"ruvadi.segment","kind":"thinking"}');
    expect(stream).toContain('"type":"ruvadi.sources"');
    expect(stream.endsWith('data: [DONE]\n\n')).toBe(true);
    const refused = (await chat(TEST_SECRETS.rejectedToken)).response!;
    expect(await toChatError(refused, 'ruva-quick', true, TEST_SECRETS.rejectedToken)).toMatchObject({
      message: 'Sign in under Settings → Account, then try again.',
      blocked: true,
      code: 'not_authenticated',
    });
  });
});
