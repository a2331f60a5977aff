import { afterEach, describe, expect, it, vi } from 'vitest';
import { useEngineHost, useFakeClock } from '../../test-support/harness';
import { TEST_SECRETS } from '../../test-support/secrets';
import { setLanguage } from '../i18n/language';
import { ChatError, networkChatError, toChatError } from './chatErrors';
import {
  classifyProviderFailure,
  classifyStreamError,
  describeProviderFailure,
  parseProviderError,
  readErrorBody,
} from './failures';
import { markServiceOk, markServiceUnreachable, onServiceStateChanged, serviceState } from './serviceState';

const { backend } = useEngineHost();

const body = (error: Record<string, unknown>) => JSON.stringify({ error });

describe('parseProviderError', () => {
  it.each([
    ['not json', 'Bad Gateway', { codes: [], message: 'bad gateway' }],
    ['a JSON text', '"Model Gone"', { codes: [], message: 'model gone' }],
    ['a JSON list', '[{"code":"x"}]', { codes: [], message: '[{"code":"x"}]' }],
    ['a number', '42', { codes: [], message: '42' }],
    [
      'codes at both levels',
      JSON.stringify({ code: ' Outer ', type: 'T', error: { code: 'Inner_Code', type: '  ', message: 'Inner  Text' }, message: 'Outer Text' }),
      { codes: ['outer', 't', 'inner_code'], message: 'outer text inner  text' },
    ],
    ['a text error and a detail', JSON.stringify({ error: 'Denied', detail: 'Try Later' }), { codes: [], message: 'denied try later' }],
    ['an object detail', JSON.stringify({ detail: { Loc: 'body' } }), { codes: [], message: '{"loc":"body"}' }],
    ['numeric codes', JSON.stringify({ code: 429, error: { code: 500, message: 'x' } }), { codes: [], message: 'x' }],
    ['an error list', JSON.stringify({ error: [{ code: 'a' }], message: 'm' }), { codes: [], message: 'm' }],
  ])('%s', (_name, text, parsed) => {
    expect(parseProviderError(text)).toEqual(parsed);
  });

  it('reads JSON longer than 4096 characters as its first 4096 characters of text', () => {
    const long = body({ code: 'model_not_found', message: `Unknown Model ${'x'.repeat(5000)}` });
    const parsed = parseProviderError(long);
    expect(parsed.codes).toEqual([]);
    expect(parsed.message).toBe(long.slice(0, 4096).toLowerCase());
    // ... so only words, not codes, can classify it
    expect(classifyProviderFailure(400, long).code).toBe('model_missing');
    expect(classifyProviderFailure(400, body({ code: 'model_not_found', message: 'x'.repeat(5000) })).code).toBe('provider_failed');
  });
});

describe('classifyProviderFailure', () => {
  it.each([
    [302, '{"error":{"code":"insufficient_quota"}}', 'redirect', false],
    [301, '', 'redirect', false],
    [429, body({ code: 'insufficient_quota', message: 'You exceeded your current quota' }), 'quota_exhausted', false],
    [500, body({ message: 'Insufficient credits on this account' }), 'quota_exhausted', false],
    [401, '', 'key_invalid', false],
    [402, '', 'quota_exhausted', false],
    [404, body({ message: 'The model `gpt-9` does not exist' }), 'model_missing', false],
    [400, body({ code: 'model_not_found' }), 'model_missing', false],
    [404, '', 'endpoint_missing', false],
    [415, '', 'format_rejected', false],
    [422, body({ message: 'Unsupported file format' }), 'format_rejected', false],
    [404, body({ message: 'unsupported file format' }), 'endpoint_missing', false],
    [403, body({ code: 'invalid_api_key' }), 'key_invalid', false],
    [403, body({ message: 'Invalid API key provided' }), 'provider_failed', false],
    [403, body({ message: 'invalid_api_key' }), 'provider_failed', false],
    [413, '', 'too_large', false],
    [429, '', 'rate_limited', true],
    [408, '', 'provider_failed', true],
    [503, '', 'provider_failed', true],
    [501, '', 'provider_failed', true],
    [599, '', 'provider_failed', true],
    [418, '', 'provider_failed', false],
    [400, '', 'provider_failed', false],
  ])('%i %s -> %s', (status, text, code, retryable) => {
    expect(classifyProviderFailure(status, text)).toEqual({ code, retryable, status });
  });
});

describe('classifyStreamError', () => {
  it.each([
    [{ type: 'error', error: { code: 429, message: 'slow down' } }, { code: 'rate_limited', retryable: true, status: 429 }],
    [{ type: 'error', error: { code: 'insufficient_quota' } }, { code: 'quota_exhausted', retryable: false, status: null }],
    [{ type: 'error', error: { code: 700, message: 'model not found' } }, { code: 'provider_failed', retryable: false, status: null }],
    [{ type: 'response.failed', message: 'credit balance is too low' }, { code: 'quota_exhausted', retryable: false, status: null }],
    ['not an object', { code: 'provider_failed', retryable: false, status: null }],
  ])('%j', (event, failure) => {
    expect(classifyStreamError(event)).toEqual(failure);
  });
});

describe('error bodies', () => {
  it('read no text without a body, and decode characters split across chunks', async () => {
    expect(await readErrorBody(new Response(null, { status: 500 }))).toBe('');
    const bytes = new TextEncoder().encode('Fehler: ungültig');
    const split = bytes.indexOf(0xc3) + 1;
    const stream = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(bytes.slice(0, split));
        c.enqueue(bytes.slice(split));
        c.close();
      },
    });
    expect(await readErrorBody(new Response(stream, { status: 400 }))).toBe('Fehler: ungültig');
  });

  it('keep what was read when the body fails', async () => {
    let sent = false;
    const stream = new ReadableStream<Uint8Array>({
      pull(c) {
        if (sent) c.error(new Error('reset'));
        else c.enqueue(new TextEncoder().encode('partial'));
        sent = true;
      },
    });
    expect(await readErrorBody(new Response(stream, { status: 502 }))).toBe('partial');
  });

  it('are described with the key redacted, blanks collapsed and the text cut at 300', async () => {
    const key = TEST_SECRETS.providerKey;
    const text = `{"error": {"code": "invalid_api_key",\n\n "message": "Incorrect key ${key}  given"}}${' pad'.repeat(100)}`;
    const { failure, detail } = await describeProviderFailure(new Response(text, { status: 401 }), ` ${key} `);
    expect(failure).toEqual({ code: 'key_invalid', retryable: false, status: 401 });
    expect(detail.startsWith('{"error": {"code": "invalid_api_key", "message": "Incorrect key [redacted] given"}} pad pad')).toBe(true);
    expect(detail).toHaveLength(301);
    expect(detail.endsWith('…')).toBe(true);
    const short = await describeProviderFailure(new Response(' a \t b ', { status: 500 }), '  ');
    expect(short.detail).toBe('a b');
  });
});

describe('toChatError', () => {
  afterEach(() => setLanguage('en'));

  const chatError = (status: number, text: string, managed: boolean) =>
    toChatError(new Response(text, { status }), 'gpt-x', managed);

  it.each<[number, string, Partial<ChatError>]>([
    [401, body({ code: 'invalid_api_key' }), { message: 'The API key is missing or invalid. Check it in Settings.', blocked: true, retryable: false, code: 'invalid_api_key' }],
    [429, body({ code: 'insufficient_quota' }), { message: 'Your provider account has no credit left. Top up with your provider, then try again.', retryable: false, code: 'insufficient_quota' }],
    [404, body({ message: 'model gpt-x not found' }), { message: 'Model "gpt-x" or endpoint not found. Check the model name and Base URL.', retryable: false }],
    [404, '', { message: 'The provider address was not found. Check the Base URL: does it end with /v1?', retryable: false }],
    [301, body({ code: 'moved' }), { message: 'The provider redirected the request. Redirects are not followed; check the Base URL.', blocked: true, code: 'invalid_base_url' }],
    [429, '', { message: 'Rate limit reached. Please wait briefly and try again.', retryable: true }],
    [403, body({ code: 'forbidden', message: 'Your key is invalid' }), { message: "The provider refused this request. Check the key's permissions and model access.", blocked: true, code: 'forbidden' }],
    [400, 'this model does not support image input', { message: 'Model "gpt-x" does not accept image context. Choose a model with vision support.', retryable: false }],
    [400, body({ message: 'web_search is not supported' }), { message: expect.stringContaining('does not support integrated web search'), retryable: false }],
    [500, body({ code: 'server_boom' }), { message: 'The service is temporarily unavailable. Please try again in a moment.', retryable: true, code: 'server_boom' }],
    [501, '', { message: 'The service is temporarily unavailable. Please try again in a moment.', retryable: true }],
    [413, '', { message: 'The request failed. Check the model name and Base URL, then try again.', retryable: false }],
    [408, '', { message: 'The request failed. Check the model name and Base URL, then try again.', retryable: false }],
  ])('own provider %i %s', async (status, text, expected) => {
    setLanguage('de'); // the own provider is explained in English whatever the language
    const error = await chatError(status, text, false);
    expect(error).toBeInstanceOf(ChatError);
    expect(error).toMatchObject(expected);
    if (!('code' in expected)) expect(error.code).toBeUndefined();
    if (!expected.blocked) expect(error.blocked).toBeUndefined();
  });

  it.each<[string, number, string, Partial<ChatError>]>([
    ['en', 401, body({ code: 'not_authenticated' }), { message: 'Sign in under Settings → Account, then try again.', blocked: true, code: 'not_authenticated' }],
    ['de', 429, body({ code: 'rate_limited', message: 'slow' }), { message: 'Zu viele Anfragen. Bitte kurz warten.', retryable: true, code: 'rate_limited' }],
    ['en', 429, body({ code: 'rate_limited' }), { message: 'Too many requests. Please wait a moment.', retryable: true, code: 'rate_limited' }],
    ['en', 400, body({ code: 'brand_new', message: 'Brand new refusal' }), { message: 'Brand new refusal', retryable: false, code: 'brand_new' }],
    ['en', 503, body({ code: 'brand_new', message: 'Busy' }), { message: 'Busy', retryable: true, code: 'brand_new' }],
    ['en', 423, body({ code: 'account_locked' }), { message: 'This account is locked.', blocked: true, retryable: false }],
    ['en', 502, body({ message: 'Upstream gone' }), { message: 'Upstream gone', retryable: true }],
    // a code without any text falls back to the status texts, keeping the code
    ['de', 400, body({ code: 'brand_new' }), { message: 'The request failed. Check the model name and Base URL, then try again.', code: 'brand_new' }],
    ['en', 403, '', { message: 'The API key is missing or invalid. Check it in Settings.', blocked: true }],
    ['en', 404, '', { message: 'Model "gpt-x" or endpoint not found. Check the model name and Base URL.' }],
    ['en', 500, 'oops', { message: 'The service is temporarily unavailable. Please try again in a moment.', retryable: true }],
  ])('managed in %s: %i %s', async (language, status, text, expected) => {
    setLanguage(language as 'en' | 'de');
    expect(await chatError(status, text, true)).toMatchObject(expected);
  });

  it('logs the body start as a page error, and a quota note only to the console', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const logged = () => backend.callsOf('diagnostics_log_frontend').map((c) => c.args.message);
    const before = logged().length;
    await chatError(500, `{"error":{"message":"${'z'.repeat(200)}"}}`, false);
    await chatError(402, body({ code: 'insufficient_credits' }), false);
    await chatError(500, '', false);
    expect(logged().slice(before)).toEqual([`provider error 500: {"error":{"message":"${'z'.repeat(59)}`]);
    expect(info).toHaveBeenCalledWith(`provider quota: ${body({ code: 'insufficient_credits' })}`);
    info.mockRestore();
  });

  it('redacts the secret the request carried before logging an echo of it', async () => {
    const token = TEST_SECRETS.accessToken;
    await toChatError(new Response(body({ message: `token ${token} expired` }), { status: 500 }), 'm', true, token);
    const last = backend.callsOf('diagnostics_log_frontend').at(-1)!.args.message;
    expect(last).toBe('provider error 500: {"error":{"message":"token [redacted] expired"}}');
  });
});

describe('networkChatError', () => {
  const abort = Object.assign(new Error('Request cancelled'), { name: 'AbortError' });
  it.each<[unknown, string, boolean, Partial<ChatError>]>([
    [abort, 'https://x.test/v1', false, { message: 'Cancelled.', retryable: true }],
    [new TypeError('refused'), 'HTTPS://x.test/v1', true, { message: 'The Vexo service is not answering right now.', retryable: true, code: 'service_unreachable' }],
    [new TypeError('refused'), 'http://localhost:1/v1', false, { message: 'No connection to the server. Check your network and Base URL.', retryable: true, code: 'byok_unreachable' }],
    [new TypeError('refused'), 'localhost:11434', false, { message: 'Base URL is invalid: it must start with http:// or https://.', blocked: true, retryable: false, code: 'invalid_base_url' }],
  ])('%s at %s', (error, baseUrl, managed, expected) => {
    setLanguage('de');
    expect(networkChatError(error, baseUrl, managed)).toMatchObject(expected);
    setLanguage('en');
  });
});

describe('serviceState', () => {
  useFakeClock();
  afterEach(() => markServiceOk());

  it('stays down until 180 s after the last failure, and the timer ends it 50 ms later', async () => {
    const seen: string[] = [];
    const off = onServiceStateChanged((state) => seen.push(`${Date.now()} ${state}`));
    const t0 = Date.now();
    markServiceUnreachable();
    await vi.advanceTimersByTimeAsync(100_000);
    markServiceUnreachable(); // only extends
    await vi.advanceTimersByTimeAsync(179_999);
    expect(serviceState()).toBe('service_down');
    await vi.advanceTimersByTimeAsync(50);
    expect(seen).toEqual([`${t0} service_down`]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual([`${t0} service_down`, `${t0 + 280_050} ok`]);
    off();
  });

  it('reads "ok" once the expiry is reached, and clears at once when marked ok', () => {
    const seen: string[] = [];
    const off = onServiceStateChanged((state) => seen.push(state));
    markServiceUnreachable();
    markServiceOk();
    markServiceOk();
    expect(seen).toEqual(['service_down', 'ok']);
    markServiceUnreachable();
    vi.setSystemTime(Date.now() + 180_000);
    expect(serviceState()).toBe('ok');
    off();
  });

  it('cancels the timer with the last listener and starts it again for a new one', async () => {
    const off = onServiceStateChanged(() => {});
    markServiceUnreachable();
    expect(vi.getTimerCount()).toBe(1);
    off();
    expect(vi.getTimerCount()).toBe(0);
    const seen: string[] = [];
    const again = onServiceStateChanged((state) => seen.push(state));
    await vi.advanceTimersByTimeAsync(180_050);
    expect(seen).toEqual(['ok']);
    again();
  });
});
