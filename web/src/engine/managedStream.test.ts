// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { until, useEngineHost, useFakeClock, useLoopback } from '../../test-support/harness';
import { gate, json, sse, streamReply } from '../../test-support/loopback';
import { TEST_SECRETS } from '../../test-support/secrets';
import { chatEvents, startServiceServer } from '../../test-support/servers';
import { recordStream } from '../../test-support/streamLog';
import { setLanguage } from '../i18n/language';
import { DE, EN } from '../i18n/tables';
import { ChatError } from './chatErrors';
import { chatBody } from './chatRequest';
import { cleanSources, parseActivity } from './serviceEvents';
import { serviceLimitsStore } from './serviceLimits';
import type { ChatStreamRequest, RequestMessage } from './streamTypes';

const { probe } = useEngineHost();
useFakeClock();

const service = useLoopback(() => startServiceServer());

afterEach(() => {
  vi.unstubAllGlobals();
});

function run(request: Partial<ChatStreamRequest>) {
  return recordStream({
    baseUrl: service().baseUrl,
    managed: true,
    authToken: TEST_SECRETS.accessToken,
    model: 'ruva-quick',
    messages: [{ role: 'user', content: 'Wetter?' }],
    ...request,
  });
}

const answerWith = (events: unknown[]) => service().next('POST', '/chat/completions', streamReply(sse(events)));
const content = (text: string) => ({ choices: [{ index: 0, delta: { content: text } }] });

describe('the managed request', () => {
  it('sends the managed body in its key order with the token, and the region only with web search', async () => {
    vi.stubGlobal('navigator', { language: 'de-AT' });
    const before = service().requests.length;
    const full = {
      requestGroupId: 'request-1',
      webSearchEnabled: true,
      answerLimits: { sentences: 3, characters: 400 },
      outputRules: 'Be brief.',
    };
    expect((await run(full).outcome).error).toBeNull();
    expect((await run({ requestGroupId: 'request-2', reasoningEffort: 'high' }).outcome).error).toBeNull();
    const [first, second] = service().requests.slice(before);
    expect(first!.text()).toBe(
      JSON.stringify({
        model: 'ruva-quick',
        stream: true,
        messages: [{ role: 'user', content: 'Wetter?' }],
        app_id: 'ruva-di',
        request_group_id: 'request-1',
        web_search: true,
        answer_limits: { sentences: 3, characters: 400 },
        output_rules: 'Be brief.',
        client_region: 'at',
      }),
    );
    expect(first!.headers.authorization).toBe(`Bearer ${TEST_SECRETS.accessToken}`);
    expect(second!.text()).toBe(
      JSON.stringify({ model: 'ruva-quick', stream: true, messages: [{ role: 'user', content: 'Wetter?' }], app_id: 'ruva-di', request_group_id: 'request-2', reasoning_effort: 'high' }),
    );
  });

  it('leaves out the region when the language has none, and the token when there is none', async () => {
    vi.stubGlobal('navigator', { language: 'x-unknown' });
    const before = service().requests.length;
    await run({ webSearchEnabled: true, authToken: null }).outcome;
    const sent = service().requests[before]!;
    expect(sent.json()).not.toHaveProperty('client_region');
    expect(sent.headers.authorization).toBeUndefined();
  });

  it('refuses a body one byte over the service limit unsent, and sends one exactly at it', async () => {
    service().next('GET', '/capabilities', json(200, { max_file_bytes: 1024, max_body_bytes: 4096 }));
    expect(await serviceLimitsStore.refreshServiceLimits(service().baseUrl)).toMatchObject({ maxBodyBytes: 4096 });
    const messagesOf = (bytes: number): RequestMessage[] => {
      const bare = JSON.stringify(chatBody({ model: 'ruva-quick', managed: true }, [{ role: 'user', content: '' }])).length;
      const room = bytes - bare;
      // Two bytes per "é", so an odd room ends with one plain letter.
      return [{ role: 'user', content: 'é'.repeat(Math.floor(room / 2)) + 'a'.repeat(room % 2) }];
    };
    try {
      const before = { server: service().requests.length, started: probe.started };
      const over = await run({ messages: messagesOf(4097) }).outcome;
      expect(over.error).toEqual(new ChatError(EN.chatError_request_too_large, { retryable: false, code: 'request_too_large', unsent: true }));
      expect({ server: service().requests.length, started: probe.started }).toEqual(before);

      expect((await run({ messages: messagesOf(4096) }).outcome).error).toBeNull();
      expect(service().requests.length).toBe(before.server + 1);
      expect(service().requests.at(-1)!.body.length).toBe(4096);
    } finally {
      await serviceLimitsStore.refreshServiceLimits(service().baseUrl);
    }
  });

  it('repeats a 401 once with the renewed token', async () => {
    const renew = vi.fn(async () => TEST_SECRETS.accessToken);
    const before = service().requests.length;
    const { error, log } = await run({ authToken: TEST_SECRETS.rejectedToken, renewAuthToken: renew }).outcome;
    expect(error).toBeNull();
    expect(log.filter(([n]) => n === 'delta').map(([, t]) => t)).toEqual(['Sunny', ' and warm.']);
    expect(renew).toHaveBeenCalledTimes(1);
    expect(service().requests.slice(before).map((r) => r.headers.authorization)).toEqual([
      `Bearer ${TEST_SECRETS.rejectedToken}`,
      `Bearer ${TEST_SECRETS.accessToken}`,
    ]);
  });

  it.each([
    ['the same token', async () => TEST_SECRETS.rejectedToken],
    ['no token', async () => null],
    ['a failed renewal', async () => Promise.reject(new Error('refresh failed'))],
  ])('lets the 401 stand, classified by its body, when the renewal gives %s', async (_name, renewal) => {
    const before = service().requests.length;
    const { error } = await run({ authToken: TEST_SECRETS.rejectedToken, renewAuthToken: renewal }).outcome;
    expect(error).toEqual(new ChatError(EN.accountRequired, { retryable: false, blocked: true, code: 'not_authenticated' }));
    expect(service().requests.length - before).toBe(1);
  });

  it('does not renew after an abort', async () => {
    const held = gate();
    service().next('POST', '/chat/completions', { ...json(401, { error: { code: 'not_authenticated' } }), holdHead: held });
    const controller = new AbortController();
    const renew = vi.fn(async () => TEST_SECRETS.accessToken);
    const before = service().requests.length;
    const { outcome } = run({ signal: controller.signal, renewAuthToken: renew });
    await until(() => service().requests.length === before + 1, 'the request');
    controller.abort();
    held.release();
    expect((await outcome).error).toEqual(new ChatError('Cancelled.', { retryable: true }));
    expect(renew).not.toHaveBeenCalled();
    expect(service().requests.length - before).toBe(1);
  });

  it('reports a head that does not come within 15 s as the service unreachable', async () => {
    const held = gate();
    service().next('POST', '/chat/completions', { ...streamReply('data: [DONE]\n\n'), holdHead: held });
    const before = service().requests.length;
    const { outcome } = run({});
    await until(() => service().requests.length === before + 1, 'the request');
    await vi.advanceTimersByTimeAsync(15_000);
    expect((await outcome).error).toEqual(new ChatError(EN.serviceUnreachable, { retryable: true, code: 'service_unreachable' }));
    held.release();
  });

  it("shows the service's error code in the interface language", async () => {
    service().next('POST', '/chat/completions', json(503, { error: { code: 'provider_unreachable', message: 'upstream down' } }));
    expect((await run({}).outcome).error).toEqual(new ChatError(EN.chatError_provider_unreachable, { retryable: true, code: 'provider_unreachable' }));
  });
});

describe('an answer that does not come', () => {
  afterEach(() => setLanguage('en'));

  it.each([
    ['a stream of "[DONE]" alone', []],
    ['a stream of search events without text', [{ type: 'ruvadi.activity', phase: 'searching', query: 'q' }, { type: 'ruvadi.search_note', note: 'Searched.' }]],
    ['a draft dropped by a later thinking segment', [content('Draft'), { type: 'ruvadi.segment', kind: 'thinking' }]],
  ])('fails %s as a retryable "no answer" in the interface language', async (_name, events) => {
    for (const [language, table] of [['en', EN], ['de', DE]] as const) {
      setLanguage(language);
      answerWith(events);
      const { error } = await run({}).outcome;
      expect(error).toEqual(new ChatError(table.chatError_empty_answer as string, { retryable: true, code: 'empty_answer' }));
    }
  });
});

describe("the service's stream events", () => {
  it('reads the standard answer: segments, activity, a repeated search skipped, sources and the note', async () => {
    const { log, error } = await run({}).outcome;
    expect(error).toBeNull();
    const now = Date.now();
    expect(log).toEqual([
      ['status', { phase: 'thinking', startedAt: now }],
      ['status', { phase: 'searching', startedAt: now, query: 'weather berlin', resultCount: 2, queries: ['weather berlin'] }],
      ['sources', [
        { title: 'A', url: 'https://example.org/a', domain: 'example.org', snippet: 'First source.' },
        { title: 'B', url: 'https://example.org/b', domain: 'example.org', snippet: 'Second source.' },
      ]],
      ['note', 'Searched the web.'],
      ['status', { phase: 'writing', startedAt: now }],
      ['delta', 'Sunny'],
      ['delta', ' and warm.'],
    ]);
  });

  it('drops the answer so far when a thinking segment or a search follows it, and only then', async () => {
    answerWith([
      { type: 'ruvadi.segment', kind: 'thinking' },
      content('Draft'),
      { type: 'ruvadi.segment', kind: 'thinking' },
      { type: 'ruvadi.segment', kind: 'thinking' },
      content('Second'),
      { type: 'ruvadi.activity', phase: 'fetching', label: 'https://docs.example.com/page' },
      content('Third'),
      { type: 'ruvadi.activity', phase: 'writing' },
      { type: 'ruvadi.segment', kind: 'other' },
      { type: 'ruvadi.segment', kind: 'answer' },
      content('Final'),
    ]);
    const { log } = await run({}).outcome;
    const now = Date.now();
    expect(log).toEqual([
      ['status', { phase: 'thinking', startedAt: now }],
      ['delta', 'Draft'],
      ['reset', undefined],
      ['status', { phase: 'thinking', startedAt: now }],
      ['status', { phase: 'thinking', startedAt: now }],
      ['delta', 'Second'],
      ['reset', undefined],
      ['status', { phase: 'fetching', startedAt: now, domain: 'docs.example.com' }],
      ['delta', 'Third'],
      ['status', { phase: 'writing', startedAt: now }],
      ['status', { phase: 'writing', startedAt: now }],
      ['delta', 'Final'],
    ]);
  });

  it('skips a search event that repeats a recorded activity; a differing one shows and empties the record', async () => {
    answerWith([
      { type: 'ruvadi.activity', phase: 'searching', query: 'a', resultCount: 2 },
      { type: 'ruvadi.activity', phase: 'searching', query: 'b' },
      { type: 'ruvadi.search', phase: 'searching', query: 'b', resultCount: 7 },
      { type: 'ruvadi.search', phase: 'searching', query: 'c' },
      { type: 'ruvadi.search', phase: 'searching', query: 'a', resultCount: 2 },
      { type: 'ruvadi.search', phase: 'done', query: 'z' },
      { type: 'ruvadi.search', phase: 'searching', query: '  ' },
      { type: 'ruvadi.search_note' },
      ...chatEvents({ content: ['ok'] }),
    ]);
    const { log } = await run({}).outcome;
    const now = Date.now();
    expect(log).toEqual([
      ['status', { phase: 'searching', startedAt: now, query: 'a', resultCount: 2, queries: ['a'] }],
      ['status', { phase: 'searching', startedAt: now, query: 'b', queries: ['b'] }],
      ['status', { phase: 'searching', startedAt: now, query: 'c' }],
      ['status', { phase: 'searching', startedAt: now, query: 'a' }],
      ['status', { phase: 'searching', startedAt: now }],
      ['delta', 'ok'],
    ]);
  });

  it.each([
    ['a fetching URL label gives its host', { phase: 'fetching', label: ' https://www.example.com/a?b=1 ' }, { domain: 'www.example.com' }],
    ['a fetching plain label stands as the domain', { phase: 'fetching', label: 'the manual' }, { domain: 'the manual' }],
    ['a searching label is the query', { phase: 'searching', label: ' weather ' }, { query: 'weather', queries: ['weather'] }],
    ['queries: the first three non-blank', { phase: 'searching', query: 'q', queries: [' a ', ' ', 'b', 7, 'c', 'd'], resultCount: 3 }, { query: 'a', queries: ['a', 'b', 'c'], resultCount: 3 }],
    ['another phase keeps its query', { phase: 'writing', query: ' q ', resultCount: -1, label: 'x' }, { query: 'q', queries: ['q'] }],
    ['a given domain wins and is cut to 253', { phase: 'fetching', label: 'https://a.example/', domain: ` ${'d'.repeat(300)} ` }, { domain: 'd'.repeat(253) }],
    ['a bad count is left out', { phase: 'thinking', resultCount: Number.NaN }, {}],
  ])('activity: %s', (_name, event, expected) => {
    expect(parseActivity(event, 5)).toEqual({ phase: event.phase, startedAt: 5, ...expected });
  });

  it('ignores an activity of an unknown phase', () => {
    expect(parseActivity({ phase: 'sleeping', label: 'x' }, 5)).toBeNull();
  });

  it('cleans sources: only http(s) entries, titles and snippets cut, the domain from the URL', () => {
    expect(cleanSources({ url: 'https://x.example' })).toEqual([]);
    expect(
      cleanSources([
        { url: 'javascript:alert(1)', title: 'evil' },
        { url: 'ftp://files.example/a' },
        'https://not-an-object.example',
        { url: 42 },
        { url: 'HTTPS://Upper.Example/x', title: '  ', snippet: 5 },
        { url: 'http://plain.example/', title: ` ${'t'.repeat(400)} `, domain: ' given.example ', snippet: 's'.repeat(600) },
      ]),
    ).toEqual([
      { title: 'HTTPS://Upper.Example/x', url: 'HTTPS://Upper.Example/x', domain: 'upper.example', snippet: '' },
      { title: 't'.repeat(300), url: 'http://plain.example/', domain: 'given.example', snippet: 's'.repeat(500) },
    ]);
  });
});
