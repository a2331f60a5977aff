// The request engine inside a chat window page: streams and searches through the page's host.
import { join } from 'node:path';
import { assert, test, openPage, calls, env } from '../harness.mjs';

test("an own-key stream split inside characters, \"data:\" and CR LF arrives whole through the page's host", async () => {
  const { TEST_SECRETS, byteOffset, chatEvents, piecesAt, sse, startProviderServer, streamReply } = env.support;
  const provider = await startProviderServer();
  const { context, page, errors } = await openPage('chat-1', 'index.html');
  try {
    const body = sse(chatEvents({ content: ['Grüße ', 'für 5 €, ', '👋 日本'] }), { eol: '\r\n' });
    const cuts = [
      byteOffset(body, 'data:', 3),
      byteOffset(body, 'ü', 1),
      byteOffset(body, '€', 2),
      byteOffset(body, '👋', 3),
      byteOffset(body, '日', 1),
      byteOffset(body, '[DONE]\r\n', 7),
    ].sort((a, b) => a - b);
    const pieces = piecesAt(body, cuts);
    provider.next('POST', '/chat/completions', streamReply(pieces));
    await page.waitForSelector('[data-view="chat"]');
    const got = await page.evaluate(([url, key]) => window.__ruvaEngineProbe.ownKeyStream(url, key), [provider.baseUrl, TEST_SECRETS.providerKey]);
    assert(got.status === 200, `status ${got.status}`);
    assert(got.text === body, `text differs: ${JSON.stringify(got.text)}`);
    const sizes = pieces.map((p) => p.length);
    assert(JSON.stringify(got.chunks) === JSON.stringify(sizes), `chunks ${got.chunks} instead of ${sizes}`);
    const sent = provider.requests.at(-1);
    assert(sent.headers.authorization === `Bearer ${TEST_SECRETS.providerKey}`, 'the key went as a bearer token');
    assert(sent.json().messages[0].content === 'Grüß dich', `request body ${sent.text()}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
    await provider.close();
  }
});

test('a refusal that echoes the key reaches the diagnostics log without it', async () => {
  const { TEST_SECRETS, startProviderServer } = env.support;
  const provider = await startProviderServer({ key: 'sk-the-only-good-key' });
  const { context, page } = await openPage('chat-1', 'index.html');
  try {
    await page.waitForSelector('[data-view="chat"]');
    const got = await page.evaluate(([url, key]) => window.__ruvaEngineProbe.ownKeyRefusal(url, key), [provider.baseUrl, TEST_SECRETS.providerKey]);
    assert(got.status === 401 && got.code === 'invalid_api_key', `refusal ${JSON.stringify(got)}`);
    const logged = await calls(page, 'diagnostics_log_frontend');
    const lines = logged.map((a) => a.message);
    assert(lines.some((m) => m.startsWith('provider error 401: ') && m.includes('[redacted]')), `log ${JSON.stringify(lines)}`);
    assert(!JSON.stringify(logged).includes(TEST_SECRETS.providerKey), 'the key reached the log');
  } finally {
    await context.close();
    await provider.close();
  }
});

test("a managed stream with the service's events arrives through the page's host", async () => {
  const { TEST_SECRETS, startServiceServer } = env.support;
  const service = await startServiceServer();
  const { context, page, errors } = await openPage('chat-1', 'index.html');
  try {
    await page.waitForSelector('[data-view="chat"]');
    const got = await page.evaluate(([url, token]) => window.__ruvaEngineProbe.managedStream(url, token), [service.baseUrl, TEST_SECRETS.accessToken]);
    const expected = [
      ['status', 'thinking'],
      ['status', 'searching:weather berlin'],
      ['sources', ['https://example.org/a', 'https://example.org/b']],
      ['note', 'Searched the web.'],
      ['status', 'writing'],
      ['delta', 'Sunny'],
      ['delta', ' and warm.'],
    ];
    assert(got.error === null && JSON.stringify(got.log) === JSON.stringify(expected), `managed stream ${JSON.stringify(got)}`);
    const sent = service.requestsTo('/chat/completions').at(-1);
    assert(sent.headers.authorization === `Bearer ${TEST_SECRETS.accessToken}`, 'the token went as a bearer token');
    assert(sent.json().app_id === 'ruva-di' && sent.json().request_group_id === 'request-browser', `request body ${sent.text()}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
    await service.close();
  }
});

test("the search loop runs its searches through the page's host", async () => {
  const { TEST_SECRETS, chatEvents, sse, startProviderServer, startSearchServer, streamReply } = env.support;
  const provider = await startProviderServer();
  const search = await startSearchServer('exa');
  const { context, page, errors } = await openPage('chat-1', 'index.html');
  try {
    const toolCall = (query) => streamReply(sse(chatEvents({ toolArguments: [JSON.stringify({ query })] })));
    provider.next('POST', '/chat/completions', toolCall('eins'), toolCall('zwei'), streamReply(sse(chatEvents({ content: ['Fertig.'] }))));
    await page.waitForSelector('[data-view="chat"]');
    const got = await page.evaluate(
      ([url, key, searchUrl, searchKey]) => window.__ruvaEngineProbe.searchLoop(url, key, searchUrl, searchKey),
      [provider.baseUrl, TEST_SECRETS.providerKey, search.url('/search'), TEST_SECRETS.searchKey],
    );
    const urls = (q) => [1, 2].map((i) => `https://example.org/${q}/${i}`);
    const expected = [
      ['status', 'thinking'], ['status', 'searching:eins'], ['sources', urls('eins')],
      ['status', 'thinking'], ['status', 'searching:zwei'], ['sources', [...urls('eins'), ...urls('zwei')]],
      ['status', 'thinking'], ['delta', 'Fertig.'], ['status', 'writing'],
    ];
    assert(got.error === null && JSON.stringify(got.log) === JSON.stringify(expected), `search loop ${JSON.stringify(got)}`);
    assert(search.requests.map((r) => r.json().query).join() === 'eins,zwei', 'two searches ran');
    assert(search.requests.every((r) => r.headers['x-api-key'] === TEST_SECRETS.searchKey), 'the search key went in its header');
    const last = provider.requestsTo('/chat/completions').at(-1).json();
    assert(last.messages.length === 5 && last.tools.length === 1, `third model call ${JSON.stringify(last).slice(0, 200)}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
    await provider.close();
    await search.close();
  }
});
