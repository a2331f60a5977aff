// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { until, useEngineHost, useFakeClock } from '../../test-support/harness';
import { gate, json, redirect, sse, streamReply, type LoopbackServer } from '../../test-support/loopback';
import { TEST_SECRETS } from '../../test-support/secrets';
import { chatEvents, startProviderServer, startSearchServer, type SearchKind } from '../../test-support/servers';
import { recordStream, type Logged } from '../../test-support/streamLog';
import { finalInstruction, frameResults, roundInstruction, WEB_SEARCH_TOOL } from './searchLoop';
import type { ChatStreamRequest, RequestMessage, SearchSource } from './streamTypes';
import { searchWeb, useSearchEndpoints } from './webSearch';

const { backend } = useEngineHost();
useFakeClock();

let provider: LoopbackServer;
const search: Partial<Record<SearchKind, LoopbackServer>> = {};
let restoreEndpoints = () => {};

beforeAll(async () => {
  provider = await startProviderServer();
  for (const kind of ['exa', 'tavily', 'serper'] as const) search[kind] = await startSearchServer(kind);
  restoreEndpoints = useSearchEndpoints({ exa: search.exa!.url('/search'), tavily: search.tavily!.url('/search'), serper: search.serper!.url('/search') });
});

afterAll(async () => {
  restoreEndpoints();
  await provider.close();
  for (const server of Object.values(search)) await server.close();
});

const MESSAGES: RequestMessage[] = [
  { role: 'system', content: 'Be kind.' },
  { role: 'user', content: 'News?' },
];

function run(request: Partial<ChatStreamRequest> = {}) {
  return recordStream({
    baseUrl: provider.baseUrl,
    apiKey: TEST_SECRETS.providerKey,
    model: 'test-model',
    messages: MESSAGES,
    searchSource: 'exa',
    searchApiKey: TEST_SECRETS.searchKey,
    resultsPerQuery: 2,
    answerLimits: { sentences: 3, characters: 400 },
    ...request,
  }).outcome;
}

/** A model round that calls the tool with this query, its arguments in two pieces, after an optional preamble. */
const toolRound = (query: string, preamble: string[] = []) => {
  const args = JSON.stringify({ query });
  return streamReply(sse(chatEvents({ content: preamble, toolArguments: [args.slice(0, 4), args.slice(4)] })));
};
const answerRound = (text: string) => streamReply(sse(chatEvents({ content: [text] })));

/** The model calls made since `before`, as the provider received their bodies. */
const modelCalls = (before: number) => provider.requestsTo('/chat/completions').slice(before).map((r) => r.json<Record<string, unknown>>());
const names = (log: Logged[]) => log.map(([name, value]) => (name === 'status' ? `status:${(value as { phase: string }).phase}` : name));

const hits = (query: string, n: number): SearchSource[] =>
  Array.from({ length: n }, (_, i) => ({
    title: `${query} ${i + 1}`,
    url: `https://example.org/${encodeURIComponent(query)}/${i + 1}`,
    domain: 'example.org',
    snippet: `About ${query}, result ${i + 1}.`,
  }));

describe('the search loop', () => {
  it('runs two searches for three tool calls, then answers without tools (four model calls)', async () => {
    const before = provider.requestsTo('/chat/completions').length;
    const searchesBefore = search.exa!.requests.length;
    provider.next('POST', '/chat/completions', toolRound('first'), toolRound(' second '), toolRound('third'), answerRound('Done.'));
    const { log, error } = await run();
    expect(error).toBeNull();
    expect(search.exa!.requests.slice(searchesBefore).map((r) => r.json<{ query: string }>().query)).toEqual(['first', 'second']);
    expect(names(log)).toEqual([
      'status:thinking', 'status:searching', 'sources',
      'status:thinking', 'status:searching', 'sources',
      'status:thinking', 'note', 'delta',
    ]);
    expect(log.filter(([n]) => n === 'note')).toEqual([['note', 'Search limit reached.']]);
    expect(log.filter(([n]) => n === 'sources').at(-1)![1]).toEqual([...hits('first', 2), ...hits('second', 2)]);
    const startedAt = new Set(log.filter(([n]) => n === 'status').map(([, s]) => (s as { startedAt: number }).startedAt));
    expect(startedAt.size).toBe(1);
    expect(log.find(([n, s]) => n === 'status' && (s as { phase: string }).phase === 'searching')).toEqual(['status', { phase: 'searching', startedAt: [...startedAt][0], query: 'first' }]);

    const calls = modelCalls(before);
    expect(calls).toHaveLength(4);
    expect(calls.map((c) => 'tools' in c)).toEqual([true, true, true, false]);
    expect(Object.keys(calls[0]!)).toEqual(['model', 'stream', 'messages', 'tools', 'tool_choice']);
    expect(calls[0]!.tools).toEqual([WEB_SEARCH_TOOL]);
    const limits = { sentences: 3, characters: 400 };
    expect(calls[3]!.messages).toEqual([
      ...MESSAGES,
      { role: 'assistant', content: 'I requested a web search for: first' },
      { role: 'user', content: `${frameResults(hits('first', 2))}\n\n${roundInstruction(1, null, limits)}` },
      { role: 'assistant', content: 'I requested a web search for: second' },
      { role: 'user', content: `${frameResults(hits('second', 2))}\n\n${roundInstruction(0, null, limits)}` },
      { role: 'user', content: finalInstruction(null, limits) },
    ]);
  });

  it('without a search key ends at the first tool call with "Web search is not configured."', async () => {
    const before = provider.requestsTo('/chat/completions').length;
    const searchesBefore = search.exa!.requests.length;
    provider.next('POST', '/chat/completions', toolRound('q'), answerRound('From memory.'));
    const { log } = await run({ searchApiKey: '  ' });
    expect(log.filter(([n]) => n === 'note' || n === 'delta')).toEqual([['note', 'Web search is not configured.'], ['delta', 'From memory.']]);
    expect(modelCalls(before)).toHaveLength(2);
    expect(modelCalls(before)[1]!.messages).toEqual([...MESSAGES, { role: 'user', content: finalInstruction(null, { sentences: 3, characters: 400 }) }]);
    expect(search.exa!.requests.length).toBe(searchesBefore);
  });

  it('keeps the round text as the answer when the tool arguments are not JSON', async () => {
    const before = provider.requestsTo('/chat/completions').length;
    provider.next('POST', '/chat/completions', streamReply(sse(chatEvents({ content: ['Here it is.'], toolArguments: ['{"query":'] }))));
    const { log, error } = await run();
    expect(error).toBeNull();
    expect(log.map(([n, v]) => (n === 'status' ? (v as { phase: string }).phase : v))).toEqual(['thinking', 'Here it is.', 'writing']);
    expect(modelCalls(before)).toHaveLength(1);
  });

  it('drops the preamble of a round that calls the tool', async () => {
    provider.next('POST', '/chat/completions', toolRound('q', ['Let me look ', 'that up.']), answerRound('Found it.'));
    const { log } = await run();
    expect(names(log).slice(0, 6)).toEqual(['status:thinking', 'delta', 'delta', 'status:writing', 'reset', 'status:searching']);
    expect(log.filter(([n]) => n === 'delta').at(-1)).toEqual(['delta', 'Found it.']);
  });

  it.each([
    ['no results', () => json(200, { results: [] }), 'Web search returned no results.'],
    ['a list that is not one', () => json(200, { results: 'none' }), 'Web search returned no results.'],
    ['a failed search', () => json(500, { error: 'down' }), 'Web search failed: HTTP 500'],
  ])('answers without tools after %s', async (_name, reply, note) => {
    const before = provider.requestsTo('/chat/completions').length;
    search.exa!.next('POST', '/search', reply());
    provider.next('POST', '/chat/completions', toolRound('q'), answerRound('Anyway.'));
    const { log, error } = await run();
    expect(error).toBeNull();
    expect(log.filter(([n]) => n === 'note')).toEqual([['note', note]]);
    const calls = modelCalls(before);
    expect(calls).toHaveLength(2);
    expect(calls[1]).not.toHaveProperty('tools');
    expect((calls[1]!.messages as RequestMessage[]).at(-1)!.content).toBe(finalInstruction(null, { sentences: 3, characters: 400 }));
  });

  it('fails with the abort of a search that the caller stopped, without a note or a further call', async () => {
    const held = gate();
    search.exa!.next('POST', '/search', { ...json(200, { results: [] }), holdHead: held });
    provider.next('POST', '/chat/completions', toolRound('q'));
    const before = { model: provider.requestsTo('/chat/completions').length, search: search.exa!.requests.length };
    const controller = new AbortController();
    const outcome = run({ signal: controller.signal });
    await until(() => search.exa!.requests.length === before.search + 1, 'the search');
    controller.abort();
    const { log, error } = await outcome;
    expect(error).toMatchObject({ name: 'AbortError' });
    expect(log.filter(([n]) => n === 'note')).toEqual([]);
    expect(provider.requestsTo('/chat/completions').length - before.model).toBe(1);
    held.release();
  });

  it('passes on the error of a failed model call unchanged', async () => {
    provider.next('POST', '/chat/completions', toolRound('q'), json(401, { error: { code: 'invalid_api_key', message: 'bad key' } }));
    const { error } = await run();
    expect(error).toMatchObject({ name: 'ChatError', code: 'invalid_api_key', blocked: true });
  });
});

describe('searchWeb', () => {
  it.each([
    ['exa', { 'x-api-key': TEST_SECRETS.searchKey }, { query: 'q', numResults: 3, type: 'fast', contents: { highlights: { maxCharacters: 500 } } }],
    ['tavily', { authorization: `Bearer ${TEST_SECRETS.searchKey}` }, { query: 'q', max_results: 3, include_answer: false, include_raw_content: false }],
    ['serper', { 'x-api-key': TEST_SECRETS.searchKey }, { q: 'q', num: 3 }],
  ] as const)('%s: its body and key header, the results mapped', async (kind, headers, body) => {
    const server = search[kind]!;
    const before = server.requests.length;
    expect(await searchWeb(kind, TEST_SECRETS.searchKey, 'q', 3)).toEqual({ sources: hits('q', 3) });
    const sent = server.requests[before]!;
    expect(sent.text()).toBe(JSON.stringify(body));
    expect(sent.headers).toMatchObject({ ...headers, 'content-type': 'application/json' });
    expect(backend.httpRequests.at(-1)).toMatchObject({ maxRedirections: 0 });
  });

  it('maps entries: url or link, a missing title, snippets from any field, entries without URL dropped, at most count', async () => {
    search.tavily!.next(
      'POST',
      '/search',
      json(200, {
        results: [
          { link: 'https://a.example/x', content: 'from content' },
          { title: 'no url', snippet: 'x' },
          { url: 'not a url', title: 'T', text: 'from text' },
          { url: 'https://b.example/', highlights: ['one', 'two'] },
          { url: 'https://c.example/', snippet: 'beyond the count' },
        ],
      }),
    );
    expect((await searchWeb('tavily', TEST_SECRETS.searchKey, 'q', 4)).sources).toEqual([
      { title: 'Untitled', url: 'https://a.example/x', domain: 'a.example', snippet: 'from content' },
      { title: 'T', url: 'not a url', domain: '', snippet: 'from text' },
      { title: 'Untitled', url: 'https://b.example/', domain: 'b.example', snippet: 'one two' },
    ]);
  });

  it('needs an external provider', async () => {
    for (const source of ['off', 'builtin']) {
      await expect(searchWeb(source, TEST_SECRETS.searchKey, 'q', 3)).rejects.toThrow('External search provider required.');
    }
  });

  it('follows a redirect on the same server, at most three times', async () => {
    const exa = search.exa!;
    exa.next('POST', '/search', redirect(307, '/search'), redirect(308, exa.url('/search')));
    expect((await searchWeb('exa', TEST_SECRETS.searchKey, 'q', 1)).sources).toEqual(hits('q', 1));
    exa.next('POST', '/search', ...Array.from({ length: 4 }, () => redirect(307, '/search')));
    const before = exa.requests.length;
    await expect(searchWeb('exa', TEST_SECRETS.searchKey, 'q', 1)).rejects.toThrow('HTTP 307');
    expect(exa.requests.length - before).toBe(4);
  });

  it('never takes the key to another origin', async () => {
    const elsewhere = await startSearchServer('exa');
    try {
      search.exa!.next('POST', '/search', redirect(307, elsewhere.url('/search')));
      await expect(searchWeb('exa', TEST_SECRETS.searchKey, 'q', 1)).rejects.toThrow('HTTP 307');
      expect(elsewhere.requests).toEqual([]);
      search.serper!.next('POST', '/search', redirect(302, elsewhere.url('/search')));
      provider.next('POST', '/chat/completions', toolRound('q'), answerRound('Anyway.'));
      const { log } = await run({ searchSource: 'serper' });
      expect(log.filter(([n]) => n === 'note')).toEqual([['note', 'Web search failed: HTTP 302']]);
      expect(elsewhere.requests).toEqual([]);
    } finally {
      await elsewhere.close();
    }
  });
});
