// Loopback stand-ins for the services the pages talk to, speaking their wire formats:
// an OpenAI-compatible provider, the three search providers and the managed service.
// Each answers by its standing routes; tests queue other replies with `next`.
import { json, sse, startLoopbackServer, streamReply, type LoopbackServer, type RecordedRequest, type Reply } from './loopback';
import { TEST_SECRETS } from './secrets';

/** Chat-completion stream events: reasoning pieces, answer pieces, tool-call argument pieces. */
export function chatEvents(parts: { content?: string[]; reasoning?: string[]; toolArguments?: string[] }): object[] {
  const chunk = (delta: object, finish: string | null = null) => ({
    id: 'chatcmpl-test',
    object: 'chat.completion.chunk',
    model: 'test-model',
    choices: [{ index: 0, delta, finish_reason: finish }],
  });
  const events: object[] = [chunk({ role: 'assistant', content: '' })];
  for (const text of parts.reasoning ?? []) events.push(chunk({ reasoning_content: text }));
  (parts.toolArguments ?? []).forEach((args, i) =>
    events.push(
      chunk({
        tool_calls: [
          i === 0
            ? { index: 0, id: 'call_test', type: 'function', function: { name: 'web_search', arguments: args } }
            : { index: 0, function: { arguments: args } },
        ],
      }),
    ),
  );
  for (const text of parts.content ?? []) events.push(chunk({ content: text }));
  events.push(chunk({}, parts.toolArguments?.length ? 'tool_calls' : 'stop'));
  return events;
}

/** A Responses stream: "event:" and "data:" lines, no "[DONE]". */
export function responsesStream(deltas: string[]): string {
  const event = (type: string, data: object) => `event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`;
  return [
    event('response.created', { response: { id: 'resp_test', status: 'in_progress' } }),
    ...deltas.map((delta) => event('response.output_text.delta', { item_id: 'msg_test', output_index: 0, delta })),
    event('response.completed', { response: { id: 'resp_test', status: 'completed' } }),
  ].join('');
}

function bearer(request: RecordedRequest): string | null {
  const value = request.headers.authorization;
  return typeof value === 'string' && value.startsWith('Bearer ') ? value.slice('Bearer '.length) : null;
}

export interface ProviderOptions {
  /** The key the provider accepts; none: it asks for no key, as a local server. */
  key?: string | null;
  basePath?: string;
  models?: string[];
  answer?: string[];
}

/** An OpenAI-compatible provider: chat and Responses streams, the model list and a key check. */
export async function startProviderServer(options: ProviderOptions = {}): Promise<LoopbackServer> {
  const key = options.key === undefined ? TEST_SECRETS.providerKey : options.key;
  const answer = options.answer ?? ['Hello', ', world', '.'];
  const server = await startLoopbackServer(options.basePath ?? '/v1');
  // Providers echo the key they were sent in their refusal, as the real ones do.
  const refused = (request: RecordedRequest): Reply | null =>
    key === null || bearer(request) === key
      ? null
      : json(401, {
          error: {
            message: `Incorrect API key provided: ${bearer(request) ?? ''}. You can find your API key in your account.`,
            type: 'invalid_request_error',
            param: null,
            code: 'invalid_api_key',
          },
        });
  return server
    .route('POST', '/chat/completions', (r) => refused(r) ?? streamReply(sse(chatEvents({ content: answer }))))
    .route('POST', '/responses', (r) => refused(r) ?? streamReply(responsesStream(answer)))
    .route('GET', '/models', (r) => refused(r) ?? json(200, { object: 'list', data: (options.models ?? ['test-model']).map((id) => ({ id, object: 'model' })) }))
    .route('GET', '/key', (r) => refused(r) ?? json(200, { data: { label: 'test key', usage: 0, limit: null } }));
}

export type SearchKind = 'exa' | 'tavily' | 'serper';

/** A search provider of one kind: POST "/search" with its own key header and answer shape. */
export async function startSearchServer(kind: SearchKind, key: string = TEST_SECRETS.searchKey): Promise<LoopbackServer> {
  const server = await startLoopbackServer('');
  // exa's "x-api-key" and serper's "X-API-KEY" are one header name.
  const sentKey = (r: RecordedRequest) => (kind === 'tavily' ? bearer(r) : r.headers['x-api-key']);
  return server.route('POST', '/search', (request) => {
    if (sentKey(request) !== key) return json(401, { error: 'Invalid API key' });
    const body = request.json<Record<string, unknown>>();
    const query = String(kind === 'serper' ? body.q : body.query);
    const count = Number(kind === 'exa' ? body.numResults : kind === 'tavily' ? body.max_results : body.num) || 0;
    const hits = Array.from({ length: count }, (_, i) => ({
      url: `https://example.org/${encodeURIComponent(query)}/${i + 1}`,
      title: `${query} ${i + 1}`,
      text: `About ${query}, result ${i + 1}.`,
    }));
    switch (kind) {
      case 'exa':
        return json(200, { results: hits.map((h) => ({ url: h.url, title: h.title, highlights: [h.text] })) });
      case 'tavily':
        return json(200, { results: hits.map((h) => ({ url: h.url, title: h.title, content: h.text })) });
      case 'serper':
        return json(200, { organic: hits.map((h) => ({ link: h.url, title: h.title, snippet: h.text })) });
    }
  });
}

export const SERVICE_CATALOG = {
  version: 1,
  providers: [{ id: 'ruvadi', name: 'Ruva DI', kind: 'managed', default: true }],
  models: [
    { id: 'ruva-quick', provider: 'ruvadi', vendor: 'Ruva', name: 'Ruva Quick', slot: 'quick', active: true, images: false },
    { id: 'ruva-deep', provider: 'ruvadi', vendor: 'Ruva', name: 'Ruva Deep', slot: 'deep', active: true, images: true, reasoning: ['low', 'high'] },
  ],
};

/** The managed service's answer events around a streamed answer. */
export function serviceEvents(answer: string[], query = 'weather berlin'): object[] {
  return [
    { type: 'ruvadi.segment', kind: 'thinking' },
    { type: 'ruvadi.activity', phase: 'searching', label: query, query, queries: [query], resultCount: 2 },
    { type: 'ruvadi.search', phase: 'searching', query, resultCount: 2 },
    {
      type: 'ruvadi.sources',
      sources: [
        { url: 'https://example.org/a', title: 'A', domain: 'example.org', snippet: 'First source.' },
        { url: 'https://example.org/b', title: 'B', domain: 'example.org', snippet: 'Second source.' },
      ],
    },
    { type: 'ruvadi.search_note', note: 'Searched the web.' },
    { type: 'ruvadi.segment', kind: 'answer' },
    ...chatEvents({ content: answer }),
  ];
}

export interface ServiceOptions {
  catalog?: unknown;
  etag?: string;
  limits?: { max_file_bytes: number; max_body_bytes: number };
  answer?: string[];
  /** A token the service refuses with 401. */
  rejectedToken?: string;
}

/** The managed service: "/catalog" with entity tags, "/capabilities" and the chat stream. */
export async function startServiceServer(options: ServiceOptions = {}): Promise<LoopbackServer> {
  const etag = options.etag ?? '"catalog-1"';
  const rejected = options.rejectedToken ?? TEST_SECRETS.rejectedToken;
  const server = await startLoopbackServer('/v1');
  return server
    .route('GET', '/catalog', (request) =>
      request.headers['if-none-match'] === etag
        ? { status: 304, headers: { etag } }
        : json(200, options.catalog ?? SERVICE_CATALOG, { etag }),
    )
    .route('GET', '/capabilities', () => json(200, options.limits ?? { max_file_bytes: 26_214_400, max_body_bytes: 33_554_432 }))
    .route('POST', '/chat/completions', (request) =>
      bearer(request) === rejected
        ? json(401, { error: { code: 'not_authenticated', message: 'The access token was not accepted.' } })
        : streamReply(sse(serviceEvents(options.answer ?? ['Sunny', ' and warm.']))),
    );
}
