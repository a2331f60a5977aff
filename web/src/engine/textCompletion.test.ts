// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { until, useEngineHost, useFakeClock, useLoopback } from '../../test-support/harness';
import { gate, json, redirect, sse, streamReply } from '../../test-support/loopback';
import { TEST_SECRETS } from '../../test-support/secrets';
import { chatEvents, startProviderServer, startServiceServer } from '../../test-support/servers';
import { EN } from '../i18n/tables';
import { BLOCKED_BASE_URL, ChatError } from './chatErrors';
import { TimeoutError } from './resilientFetch';
import { serviceLimitsStore } from './serviceLimits';
import type { RequestMessage } from './streamTypes';
import { ChatStreamError, readTextStream, streamTextCompletion, type TextCompletionRequest } from './textCompletion';

const { backend, probe } = useEngineHost();
useFakeClock();

const provider = useLoopback(() => startProviderServer());
const service = useLoopback(() => startServiceServer());

const MESSAGES: RequestMessage[] = [{ role: 'user', content: 'Name it.' }];

const ownKey = (extra: Partial<TextCompletionRequest> = {}) =>
  streamTextCompletion({ baseUrl: provider().baseUrl, preset: 'openai', apiKey: TEST_SECRETS.providerKey, model: 'test-model', messages: MESSAGES, ...extra });
const managed = (extra: Partial<TextCompletionRequest> = {}) =>
  streamTextCompletion({ baseUrl: service().baseUrl, managed: true, authToken: TEST_SECRETS.accessToken, model: 'ruva-quick', messages: MESSAGES, ...extra });

const outcome = (promise: Promise<string>) => promise.then((text) => ({ text }), (error: unknown) => ({ error }));

const chunk = (content: string | null, finish: string | null = null) => JSON.stringify({ choices: [{ index: 0, delta: content === null ? {} : { content }, finish_reason: finish }] });

function streamOf(text: string): ReadableStream<Uint8Array> {
  const bytes = new TextEncoder().encode(text);
  return new ReadableStream({
    start(controller) {
      controller.enqueue(bytes);
      controller.close();
    },
  });
}

describe('the strict reader', () => {
  it.each<[string, string, string | ChatStreamError]>([
    ['an unfinished last line is read', `data: ${chunk('Budget')}\n\ndata: ${chunk(' plan', 'stop')}`, 'Budget plan'],
    ['"[DONE]" ends the reading without a finish reason', `data: ${chunk('Ja')}\n\ndata: [DONE]\n\ndata: not json\n`, 'Ja'],
    ['a payload that is not JSON', `data: ${chunk('Ja')}\n\ndata: {"choices":\n\ndata: [DONE]\n`, new ChatStreamError('invalid_response')],
    ['finish reason "length"', `data: ${chunk('Ein lang')}\n\ndata: ${chunk(null, 'length')}\n\ndata: [DONE]\n`, new ChatStreamError('incomplete_response')],
    ['a remembered "tool_calls" even before "[DONE]"', `data: ${chunk('x', 'tool_calls')}\n\ndata: [DONE]\n`, new ChatStreamError('incomplete_response')],
    ['an end without "[DONE]" and without "stop"', `data: ${chunk('Budget')}\n\n`, new ChatStreamError('incomplete_response')],
    ['a blank text', `data: ${chunk('  ', 'stop')}\n\ndata: [DONE]\n`, new ChatStreamError('empty_response')],
  ])('%s', async (_name, text, expected) => {
    const got = await readTextStream(streamOf(text)).catch((error: unknown) => error);
    expect(got).toEqual(expected);
    if (expected instanceof ChatStreamError) expect(got).toMatchObject({ name: 'ChatStreamError', message: expected.code, failure: null });
  });

  it('classifies an error event', async () => {
    const error = await readTextStream(streamOf(`data: ${chunk('x')}\n\ndata: {"error":{"code":429,"message":"Rate limit reached"}}\n\n`)).catch((e: unknown) => e);
    expect(error).toMatchObject({ code: 'text_action_failed', failure: { code: 'rate_limited', retryable: true, status: 429 } });
  });
});

describe('streamTextCompletion', () => {
  it('sends the level whenever one is given, with the key and without following redirects, and trims the text', async () => {
    provider().next('POST', '/chat/completions', streamReply(sse(chatEvents({ content: ['  Budget', ' plan \n'] }))));
    const before = provider().requests.length;
    expect(await ownKey({ reasoningEffort: 'low', requestGroupId: 'request-1' })).toBe('Budget plan');
    const sent = provider().requests[before]!;
    expect(sent.text()).toBe(JSON.stringify({ model: 'test-model', stream: true, messages: MESSAGES, reasoning_effort: 'low' }));
    expect(sent.headers.authorization).toBe(`Bearer ${TEST_SECRETS.providerKey}`);
    expect(backend.httpRequests.at(-1)).toMatchObject({ maxRedirections: 0 });

    provider().next('POST', '/chat/completions', redirect(302, 'https://example.org/v1/chat/completions'));
    expect(await outcome(ownKey())).toEqual({ error: new ChatError(EN.providerRedirect, { retryable: false, blocked: true, code: 'invalid_base_url' }) });
  });

  it('refuses an unusable base URL or a preset without chat before any request', async () => {
    const started = probe.started;
    const blocked = { error: new ChatError(BLOCKED_BASE_URL, { retryable: false, blocked: true, code: 'invalid_base_url' }) };
    expect(await outcome(ownKey({ baseUrl: 'http://example.org/v1' }))).toEqual(blocked);
    expect(await outcome(ownKey({ preset: 'deepgram' }))).toEqual(blocked);
    expect(probe.started).toBe(started);
  });

  it('gives an empty text for an empty answer, and passes a refusal on as a chat error', async () => {
    provider().next('POST', '/chat/completions', streamReply(sse([chunk('', 'stop')])));
    expect(await ownKey()).toBe('');
    provider().next('POST', '/chat/completions', json(400, { error: { message: 'Unrecognized request argument supplied: reasoning_effort', type: 'invalid_request_error' } }));
    expect(await outcome(ownKey({ reasoningEffort: 'low' }))).toEqual({ error: new ChatError(EN.requestFailed, { retryable: false }) });
  });

  it('waits 20 s for the head (the title profile) and passes the timeout on unmapped', async () => {
    const held = gate();
    provider().next('POST', '/chat/completions', { ...streamReply(sse(chatEvents({ content: ['x'] }))), holdHead: held });
    const before = provider().requests.length;
    const pending = outcome(ownKey());
    await until(() => provider().requests.length === before + 1, 'the request');
    await vi.advanceTimersByTimeAsync(19_999);
    let settled = false;
    void pending.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toEqual({ error: new TimeoutError() });
    held.release();
  });

  it('sends the managed body with the group id and the level, renews no token and checks the body size first', async () => {
    const before = service().requests.length;
    expect(await managed({ requestGroupId: 'request-9', reasoningEffort: 'high' })).toBe('Sunny and warm.');
    const sent = service().requests[before]!;
    expect(sent.text()).toBe(
      JSON.stringify({ model: 'ruva-quick', stream: true, messages: MESSAGES, app_id: 'ruva-di', request_group_id: 'request-9', reasoning_effort: 'high' }),
    );
    expect(sent.headers.authorization).toBe(`Bearer ${TEST_SECRETS.accessToken}`);

    expect(await outcome(managed({ authToken: TEST_SECRETS.rejectedToken }))).toEqual({
      error: new ChatError(EN.accountRequired, { retryable: false, blocked: true, code: 'not_authenticated' }),
    });
    expect(service().requests.length).toBe(before + 2);

    service().next('GET', '/capabilities', json(200, { max_file_bytes: 1024, max_body_bytes: 4096 }));
    await serviceLimitsStore.refreshServiceLimits(service().baseUrl);
    try {
      const started = probe.started;
      expect(await outcome(managed({ messages: [{ role: 'user', content: 'x'.repeat(4096) }] }))).toEqual({ error: new ChatError(EN.chatError_request_too_large, { retryable: false, code: 'request_too_large', unsent: true }) });
      expect(probe.started).toBe(started);
    } finally {
      await serviceLimitsStore.refreshServiceLimits(service().baseUrl);
    }
  });

  it('passes a failure to reach the host on as the network error it is', async () => {
    const closed = await startProviderServer();
    const baseUrl = closed.baseUrl;
    await closed.close();
    const { error } = (await outcome(ownKey({ baseUrl }))) as { error: unknown };
    expect(error).toBeInstanceOf(TypeError);
  });
});
