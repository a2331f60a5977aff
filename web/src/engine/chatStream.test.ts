// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { until, useEngineHost, useFakeClock, useLoopback } from '../../test-support/harness';
import { CLOSE, gate, json, sse, startLoopbackServer, streamReply } from '../../test-support/loopback';
import { TEST_SECRETS } from '../../test-support/secrets';
import { chatEvents, startProviderServer } from '../../test-support/servers';
import { recordStream, type Logged } from '../../test-support/streamLog';
import { setLanguage } from '../i18n/language';
import { DE, EN } from '../i18n/tables';
import { BLOCKED_BASE_URL, ChatError } from './chatErrors';
import type { ChatStreamRequest, RequestMessage } from './streamTypes';

const { backend, probe } = useEngineHost();
useFakeClock();

const provider = useLoopback(() => startProviderServer());

const MESSAGES: RequestMessage[] = [
  { role: 'system', content: 'Be kind.' },
  { role: 'user', content: 'Grüß dich' },
];

function run(request: Partial<ChatStreamRequest>) {
  return recordStream({ baseUrl: provider().baseUrl, apiKey: TEST_SECRETS.providerKey, model: 'test-model', messages: MESSAGES, ...request });
}

const deltas = (log: Logged[]) => log.filter(([name]) => name === 'delta').map(([, text]) => text);

describe('own key, chat route', () => {
  it('sends the exact body with the key, without following redirects, and streams the answer', async () => {
    const before = provider().requests.length;
    const { error, log } = await run({ model: 'o3-mini', reasoningEffort: 'high', requestGroupId: 'request-x', answerLimits: { sentences: 1, characters: 2 } }).outcome;
    expect(error).toBeNull();
    expect(log).toEqual([['delta', 'Hello'], ['delta', ', world'], ['delta', '.']]);
    const sent = provider().requests[before]!;
    expect(sent.route).toBe('/chat/completions');
    expect(sent.text()).toBe(JSON.stringify({ model: 'o3-mini', stream: true, messages: MESSAGES, reasoning_effort: 'high' }));
    expect(sent.headers).toMatchObject({ authorization: `Bearer ${TEST_SECRETS.providerKey}`, 'content-type': 'application/json' });
    expect(backend.httpRequests.at(-1)).toMatchObject({ maxRedirections: 0, connectTimeout: 8000 });
  });

  it('asks for a reasoning level only of models that take one', async () => {
    const sentEffort: Record<string, unknown> = {};
    for (const model of ['o3-mini', 'gpt-5', 'deepseek-reasoner', 'qwen/qwq-32b', 'gpt-4o', 'o10']) {
      const before = provider().requests.length;
      expect((await run({ model, reasoningEffort: 'low' }).outcome).error).toBeNull();
      sentEffort[model] = provider().requests[before]!.json<Record<string, unknown>>().reasoning_effort;
    }
    expect(sentEffort).toEqual({ 'o3-mini': 'low', 'gpt-5': 'low', 'deepseek-reasoner': 'low', 'qwen/qwq-32b': 'low', 'gpt-4o': undefined, o10: undefined });
  });

  it('passes reasoning in each of its three forms, and ends at an error event', async () => {
    const chunk = (delta: object) => ({ choices: [{ index: 0, delta }] });
    provider().next(
      'POST',
      '/chat/completions',
      streamReply(
        sse([
          chunk({ reasoning_content: 'a' }),
          chunk({ reasoning: 'b' }),
          chunk({ reasoning_details: [{ text: 'c' }, { type: 'x' }, { text: 'd' }] }),
          chunk({ reasoning_content: '', reasoning: 'e' }),
          chunk({ content: 'Answer' }),
          { type: 'error', error: { message: 'upstream broke' } },
          chunk({ content: 'never' }),
        ]),
      ),
    );
    const { log, error } = await run({}).outcome;
    expect(log).toEqual([['reasoning', 'a'], ['reasoning', 'b'], ['reasoning', 'cd'], ['reasoning', 'e'], ['delta', 'Answer']]);
    expect(error).toEqual(new ChatError(EN.apiRequestFailed, { retryable: true }));
  });

  it('handles the service\'s own events on an own-key stream too', async () => {
    provider().next('POST', '/chat/completions', streamReply(sse([{ type: 'ruvadi.search_note', note: 'Noted.' }, ...chatEvents({ content: ['Hi'] })])));
    expect((await run({}).outcome).log).toEqual([['note', 'Noted.'], ['delta', 'Hi']]);
  });

  it.each([
    ['a preset without a chat endpoint', { preset: 'deepgram' }],
    ['plain HTTP to another host', { baseUrl: 'http://provider.invalid/v1' }],
    ['a base URL with a query', { baseUrl: 'https://provider.invalid/v1?x=1' }],
    ['a search-loop request to plain HTTP', { baseUrl: 'http://provider.invalid/v1', searchSource: 'exa' as const, searchApiKey: TEST_SECRETS.searchKey }],
  ])('refuses %s before any request', async (_name, request) => {
    const before = { server: provider().requests.length, started: probe.started };
    const { error, log } = await run(request).outcome;
    expect(error).toEqual(new ChatError(BLOCKED_BASE_URL, { retryable: false, blocked: true, code: 'invalid_base_url' }));
    expect(error).toMatchObject({ blocked: true, code: 'invalid_base_url', retryable: false });
    expect(log).toEqual([]);
    expect({ server: provider().requests.length, started: probe.started }).toEqual(before);
  });
});

describe('own key, Responses route', () => {
  it('sends instructions, text and image parts and the web search tool, and reads the Responses events', async () => {
    const image = 'data:image/png;base64,iVBORw0KGgo=';
    const messages: RequestMessage[] = [
      { role: 'system', content: 'Rule one.' },
      { role: 'system', content: [{ type: 'text', text: 'Rule two' }, { type: 'text', text: 'and three.' }] },
      { role: 'user', content: [{ type: 'text', text: 'What is this?' }, { type: 'image_url', image_url: { url: image } }] },
      { role: 'assistant', content: 'A cat.' },
    ];
    const event = (type: string, data: object) => `event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`;
    provider().next(
      'POST',
      '/responses',
      streamReply([
        event('response.reasoning_summary_text.delta', { delta: 'Looking' }),
        event('response.reasoning_text.delta', { delta: ' closely' }),
        event('response.output_text.delta', { delta: 'A cat' }),
        sse([{ choices: [{ delta: { content: 'not this route' } }] }], { done: false }),
        event('response.output_text.delta', { delta: '.' }),
      ]),
    );
    const before = provider().requests.length;
    const { log, error } = await run({ model: 'gpt-5-mini', webSearchEnabled: true, messages }).outcome;
    expect(error).toBeNull();
    expect(log).toEqual([['reasoning', 'Looking'], ['reasoning', ' closely'], ['delta', 'A cat'], ['delta', '.']]);
    const sent = provider().requests[before]!;
    expect(sent.route).toBe('/responses');
    expect(sent.text()).toBe(
      JSON.stringify({
        model: 'gpt-5-mini',
        stream: true,
        instructions: 'Rule one.\n\nRule two\nand three.',
        input: [
          { role: 'user', content: [{ type: 'input_text', text: 'What is this?' }, { type: 'input_image', image_url: image }] },
          { role: 'assistant', content: [{ type: 'output_text', text: 'A cat.' }] },
        ],
        reasoning: { effort: 'medium' },
        tools: [{ type: 'web_search' }],
        tool_choice: 'auto',
      }),
    );
  });

  it('leaves out empty instructions and the reasoning of a model without levels', async () => {
    const before = provider().requests.length;
    await run({ model: 'gpt-4o', webSearchEnabled: true, messages: [{ role: 'user', content: 'Hi' }] }).outcome;
    expect(provider().requests[before]!.json()).toEqual({
      model: 'gpt-4o',
      stream: true,
      input: [{ role: 'user', content: [{ type: 'input_text', text: 'Hi' }] }],
      tools: [{ type: 'web_search' }],
      tool_choice: 'auto',
    });
  });
});

describe('own key failures', () => {
  it('passes on the read error of a socket closed mid-stream, after the text that came', async () => {
    provider().next('POST', '/chat/completions', streamReply([sse(chatEvents({ content: ['Part'] }).slice(0, 2), { done: false }), CLOSE]));
    const { log, error } = await run({}).outcome;
    expect(deltas(log)).toEqual(['Part']);
    expect(error).not.toBeInstanceOf(ChatError);
    expect((error as Error).message).toMatch(/^error reading response body: /);
  });

  it('fails a stream that stalls at 120 s, and closes the connection', async () => {
    const held = gate();
    provider().next('POST', '/chat/completions', streamReply([sse(chatEvents({ content: ['Slow'] }).slice(0, 2), { done: false }), held]));
    const before = provider().requests.length;
    const t0 = Date.now();
    const { log, outcome } = run({});
    await until(() => log.length === 1, 'the first piece');
    await vi.advanceTimersByTimeAsync(119_999);
    expect(await Promise.race([outcome.then(() => 'ended'), Promise.resolve('running')])).toBe('running');
    await vi.advanceTimersByTimeAsync(1);
    const { error } = await outcome;
    expect(error).toMatchObject({ name: 'TimeoutError', message: 'Netzwerkaufruf überschritt das Zeitlimit' });
    expect(Date.now() - t0).toBe(120_000);
    await until(() => provider().requests[before]!.clientClosed, 'the connection closed');
    held.release();
  });

  it('stops on an abort: the server sees the close and no callback follows', async () => {
    const held = gate();
    const events = chatEvents({ content: ['First', 'Late'] });
    provider().next('POST', '/chat/completions', streamReply([sse(events.slice(0, 2), { done: false }), held, sse(events.slice(2))]));
    const before = provider().requests.length;
    const controller = new AbortController();
    const { log, outcome } = run({ signal: controller.signal });
    await until(() => log.length === 1, 'the first piece');
    controller.abort();
    const { error } = await outcome;
    expect(error).toMatchObject({ name: 'AbortError' });
    await until(() => provider().requests[before]!.clientClosed, 'the connection closed');
    held.release();
    await until(() => probe.idle(), 'the request settled');
    expect(log).toEqual([['delta', 'First']]);
  });

  it('an abort before the answer head is "Cancelled."', async () => {
    const held = gate();
    provider().next('POST', '/chat/completions', { ...streamReply('data: [DONE]\n\n'), holdHead: held });
    const before = provider().requests.length;
    const controller = new AbortController();
    const { outcome } = run({ signal: controller.signal });
    await until(() => provider().requests.length === before + 1, 'the request');
    controller.abort();
    expect((await outcome).error).toEqual(new ChatError('Cancelled.', { retryable: true }));
    await until(() => provider().requests[before]!.clientClosed, 'the connection closed');
    held.release();
  });

  it('makes one attempt at a 429 with retry-after and reports the rate limit', async () => {
    provider().next('POST', '/chat/completions', json(429, { error: { message: 'slow down', type: 'rate_limit' } }, { 'retry-after': '1' }));
    const before = provider().requests.length;
    const { error } = await run({}).outcome;
    expect(error).toEqual(new ChatError(EN.rateLimit, { retryable: true }));
    expect((error as ChatError).retryable).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(provider().requests.length - before).toBe(1);
  });

  it('maps a refused key, and a provider that cannot be reached', async () => {
    const refused = await run({ apiKey: 'sk-wrong' }).outcome;
    expect(refused.error).toMatchObject({ message: EN.apiKeyInvalid, blocked: true, code: 'invalid_api_key' });
    const gone = await startLoopbackServer('/v1');
    const baseUrl = gone.baseUrl;
    await gone.close();
    const { error } = await run({ baseUrl }).outcome;
    expect(error).toEqual(new ChatError(EN.noConnection, { retryable: true, code: 'byok_unreachable' }));
  });
});

describe('an answer that does not come', () => {
  afterEach(() => setLanguage('en'));
  const chunk = (delta: object) => ({ choices: [{ index: 0, delta }] });
  const noAnswer = new ChatError(EN.providerNoAnswer, { retryable: true, code: 'empty_answer' });

  it.each([
    ['"[DONE]" alone', 'data: [DONE]\n\n'],
    ['a role chunk and the finish without text', sse([chunk({ role: 'assistant' }), { choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] }])],
    ['blank text only', sse([chunk({ content: ' ' }), chunk({ content: '\n' })])],
    ['an empty body without "[DONE]"', ''],
  ])('fails %s on the chat route as a retryable "no answer"', async (_name, body) => {
    provider().next('POST', '/chat/completions', streamReply(body));
    const { error } = await run({}).outcome;
    expect(error).toEqual(noAnswer);
    expect(error).toMatchObject({ retryable: true, code: 'empty_answer' });
  });

  it('takes reasoning alone as an answer', async () => {
    provider().next('POST', '/chat/completions', streamReply(sse([chunk({ reasoning_content: 'Hmm.' })])));
    expect(await run({}).outcome).toEqual({ log: [['reasoning', 'Hmm.']], error: null });
  });

  it('fails a search loop whose model says nothing', async () => {
    provider().next('POST', '/chat/completions', streamReply('data: [DONE]\n\n'));
    const { error } = await run({ searchSource: 'exa', searchApiKey: TEST_SECRETS.searchKey }).outcome;
    expect(error).toEqual(noAnswer);
  });

  it('names the web search setting when a chat-completions server answers the Responses request in its own format', async () => {
    for (const language of ['en', 'de'] as const) {
      setLanguage(language);
      provider().next('POST', '/responses', streamReply(sse(chatEvents({ content: ['Hello'] }))));
      const { log, error } = await run({ webSearchEnabled: true }).outcome;
      expect(log).toEqual([]);
      const text = (language === 'en' ? EN : DE).providerNoAnswerWebSearch;
      expect(error).toEqual(new ChatError(text as string, { retryable: true, code: 'empty_answer' }));
    }
    expect(EN.providerNoAnswerWebSearch).toContain('Settings › Models › Web search');
    expect(DE.providerNoAnswerWebSearch).toContain('Einstellungen › Modelle › Websuche');
  });

  // Sent again once the setting is changed, the question takes the chat route.
  it.each([
    ['404 without a body', 404, '', new ChatError(EN.webSearchEndpointMissing, { retryable: true })],
    ['405', 405, '{"error":{"message":"Method Not Allowed"}}', new ChatError(EN.webSearchEndpointMissing, { retryable: true })],
    ['404 for a missing model', 404, '{"error":{"message":"The model test-model does not exist"}}', new ChatError(EN.modelEndpointMissing('test-model'), { retryable: false })],
  ])('explains a %s of the Responses endpoint', async (_name, status, body, expected) => {
    provider().next('POST', '/responses', { status, headers: { 'content-type': 'application/json' }, body });
    const { error } = await run({ webSearchEnabled: true }).outcome;
    expect(error).toEqual(expected);
    expect((error as ChatError).retryable).toBe(expected.retryable);
  });

  it('keeps the Base URL hint for a 404 of the chat endpoint, and gives the Responses hint in German', async () => {
    provider().next('POST', '/chat/completions', { status: 404, headers: {}, body: '' });
    expect((await run({}).outcome).error).toEqual(new ChatError(EN.providerEndpointMissing, { retryable: false }));
    setLanguage('de');
    provider().next('POST', '/responses', { status: 404, headers: {}, body: '' });
    expect((await run({ webSearchEnabled: true }).outcome).error).toEqual(new ChatError(DE.webSearchEndpointMissing as string, { retryable: true }));
  });
});
