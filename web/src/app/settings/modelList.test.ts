// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setHost } from '../../bridge';
import type { HttpRequest } from '../../bridge/host';
import { FakeBackend, type FakeHttpResponse } from '../../fake/fakeBackend';
import { createModelListService, dateStamp, displayModels, familyVersion, ProviderModelsError, sortModelIds, type ModelListService } from './modelList';
import { resilientFetch } from '../../engine/resilientFetch';
import { getProviderApiKey } from '../../bridge/credentials';

let backend: FakeBackend;
let service: ModelListService;
let now: number;

const json = (body: unknown, status = 200): FakeHttpResponse => ({ status, headers: [['content-type', 'application/json']], chunks: [JSON.stringify(body)] });
const openai = { id: 'p1', preset: 'openai', baseUrl: 'https://api.example.org/v1', keyPresent: true };
const custom = { id: 'c1', preset: 'custom', baseUrl: 'http://127.0.0.1:8080/v1', keyPresent: false };
const openrouter = { id: 'r1', preset: 'openrouter', baseUrl: 'https://router.example.org/api/v1', keyPresent: true };

beforeEach(() => {
  backend = new FakeBackend();
  setHost(backend.host('chat-1'));
  backend.answer('get_provider_api_key', 'sk-test ');
  now = 1_000_000;
  service = createModelListService({ readKey: getProviderApiKey, fetch: resilientFetch, now: () => now });
});

afterEach(() => setHost(null));

describe('the order of model ids', () => {
  it.each([
    ['gpt-4.1', 401],
    ['gpt-4o', 400],
    ['claude-3.5-sonnet', 305],
    ['o3-mini', 300],
    ['gemini-2.0-flash', 200],
    ['llama-3', 0],
    ['gpt-4o-2024-08-06', 400],
    ['openai/o4-mini', 400],
  ])('%s has the family value %i', (id, value) => expect(familyVersion(id)).toBe(value));

  it.each([
    ['gpt-4o-2024-08-06', 20240806],
    ['model-20240806', 20240806],
    ['model-2023-05', 20230500],
    ['model/2025', 20250000],
    ['x2024-01-01', 0],
  ])('%s has the date stamp %i', (id, value) => expect(dateStamp(id)).toBe(value));

  it('sorts by family, then date, then natural order, each newest first', () => {
    expect(sortModelIds(['llama-2', 'gpt-4o-2024-05-13', 'llama-10', 'gpt-4o-2024-08-06', 'gpt-4.1'])).toEqual([
      'gpt-4.1',
      'gpt-4o-2024-08-06',
      'gpt-4o-2024-05-13',
      'llama-10',
      'llama-2',
    ]);
  });

  it('drops special-purpose models, repeats and years older than last year from the picker', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-03-01T00:00:00Z'));
    try {
      const ids = ['model-2023-05', 'model-20230501', 'model-2025-01', 'gpt-4o-realtime', 'whisper-1', 'gpt-3.5-turbo', 'chat-1', 'chat-1'];
      expect(displayModels(ids)).toEqual(['model-2025-01', 'model-20230501', 'chat-1']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('discovering the chat models', () => {
  it('lists gpt-4.1 before gpt-4o and leaves the embedding model out', async () => {
    backend.httpHandler = () => json({ data: [{ id: 'gpt-4o' }, { id: 'gpt-4.1' }, { id: 'text-embedding-3-large' }] });
    expect((await service.discover(openai)).chat).toEqual(['gpt-4.1', 'gpt-4o']);
    const [request] = backend.httpRequests;
    expect(request!.url).toBe('https://api.example.org/v1/models');
    expect(request!.maxRedirections).toBe(0);
    expect(Object.fromEntries(request!.headers)).toMatchObject({ authorization: 'Bearer sk-test', accept: 'application/json' });
  });

  it('reads "models" lists by name, id or model_id and keeps audio-input models', async () => {
    backend.httpHandler = (r: HttpRequest) =>
      r.url.endsWith('transcription')
        ? json({ data: [{ id: 'whisper-large' }] })
        : json({ data: [{ id: 'speech-tts-1', architecture: { input_modalities: ['text', 'audio'] } }, { name: 'tts-only' }, { id: 'a' }, { id: 'a' }] });
    expect(await service.discover(openrouter)).toEqual({ chat: ['speech-tts-1', 'a'], transcription: ['whisper-large'] });
    backend.httpHandler = () => json({ models: [{ name: ' ', id: 'm-1' }, { model_id: 'm-2' }, { name: 'm-3' }] });
    expect((await service.discover({ ...custom, id: 'c2' })).chat).toEqual(['m-3', 'm-2', 'm-1']);
  });

  it.each<[string, FakeHttpResponse, string]>([
    ['a redirect', { status: 302, headers: [['location', 'https://elsewhere.example.org/']] }, 'redirect'],
    ['a refused key', { status: 401 }, 'unauthorized'],
    ['a forbidden answer', { status: 403 }, 'unauthorized'],
    ['a rate limit', { status: 429 }, 'rate_limited'],
    ['a server fault', { status: 404 }, 'unreachable'],
    ['a body that is not JSON', { status: 200, chunks: ['<html>'] }, 'invalid_response'],
    ['JSON without a list', json({ object: 'list' }), 'invalid_response'],
  ])('fails with %s as %s', async (_name, response, code) => {
    backend.httpHandler = () => response;
    await expect(service.discover(openai)).rejects.toMatchObject({ code });
  });

  it('needs an allowed address, a models endpoint and, where required, a key', async () => {
    await expect(service.discover({ ...openai, baseUrl: 'http://api.example.org/v1' })).rejects.toMatchObject({ code: 'invalid_endpoint' });
    await expect(service.discover({ id: 'x', preset: 'unknown-preset', baseUrl: 'https://x.example.org' })).rejects.toMatchObject({ code: 'no_endpoint' });
    backend.answer('get_provider_api_key', null);
    await expect(service.discover(openai)).rejects.toBeInstanceOf(ProviderModelsError);
    await expect(service.discover(openai)).rejects.toMatchObject({ code: 'missing_key' });
    expect(backend.httpRequests).toHaveLength(0);
  });

  it('answers from the cache for 15 minutes and for the same address only', async () => {
    backend.httpHandler = () => json({ data: [{ id: 'm' }] });
    await service.discover(openai);
    await service.discover(openai);
    now += 899_000;
    await service.discover({ ...openai, baseUrl: 'https://API.example.org/v1/' });
    expect(backend.httpRequests).toHaveLength(1);
    now += 2_000;
    await service.discover(openai);
    await service.discover({ ...openai, baseUrl: 'https://other.example.org/v1' });
    expect(backend.httpRequests).toHaveLength(3);
  });

  it.each([
    ['invalidated', (s: ModelListService) => s.invalidate('p1')],
    ['cleared', (s: ModelListService) => s.clear()],
  ])('caches nothing when the provider is %s while the server holds the answer', async (_name, interrupt) => {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    backend.httpHandler = async () => {
      await held;
      return json({ data: [{ id: 'old-list' }] });
    };
    const running = service.discover(openai);
    await vi.waitFor(() => expect(backend.httpRequests).toHaveLength(1));
    interrupt(service);
    release();
    expect((await running).chat).toEqual(['old-list']);
    backend.httpHandler = () => json({ data: [{ id: 'new-list' }] });
    expect((await service.discover(openai)).chat).toEqual(['new-list']);
  });
});

describe('checking a connection', () => {
  it.each<[string, typeof openai, string | null, FakeHttpResponse, unknown, string | null]>([
    ['a key-check URL answered 200 with a key', openrouter, 'sk-test', json({ data: {} }), { status: 'ok' }, 'https://router.example.org/api/v1/key'],
    ['a local server without a key', custom, null, json({ data: [] }), { status: 'reachable' }, 'http://127.0.0.1:8080/v1/models'],
    ['a models URL that needs a key', openai, 'sk-test', json({ data: [] }), { status: 'ok' }, 'https://api.example.org/v1/models'],
    ['a redirect', openai, 'sk-test', { status: 302 }, { status: 'failed', code: 'redirect', httpStatus: 302 }, 'https://api.example.org/v1/models'],
    ['a refused key', openai, 'sk-test', { status: 401 }, { status: 'failed', code: 'key_invalid', httpStatus: 401 }, 'https://api.example.org/v1/models'],
    ['a server fault', openai, 'sk-test', { status: 418 }, { status: 'failed', code: 'provider_failed', httpStatus: 418 }, 'https://api.example.org/v1/models'],
    ['no key where one is needed', openai, null, json({}), { status: 'failed', code: 'missing_key', httpStatus: null }, null],
    ['a plain HTTP address', { ...openai, baseUrl: 'http://api.example.org/v1' }, 'k', json({}), { status: 'failed', code: 'invalid_endpoint', httpStatus: null }, null],
  ])('%s', async (_name, provider, key, response, result, url) => {
    backend.answer('get_provider_api_key', key);
    backend.httpHandler = () => response;
    expect(await service.check(provider)).toEqual(result);
    expect(backend.httpRequests.map((r) => r.url)).toEqual(url ? [url] : []);
  });

  it('counts an unreadable key as none and an unreachable server as unreachable', async () => {
    backend.fail('get_provider_api_key', 'locked');
    backend.httpHandler = () => {
      throw new TypeError('connection refused');
    };
    expect(await service.check(custom)).toEqual({ status: 'failed', code: 'unreachable', httpStatus: null });
  });
});
