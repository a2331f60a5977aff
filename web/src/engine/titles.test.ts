// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { until, useEngineHost, useFakeClock, useLoopback } from '../../test-support/harness';
import { gate, json, sse, streamReply, type Reply } from '../../test-support/loopback';
import { TEST_SECRETS } from '../../test-support/secrets';
import { chatEvents, SERVICE_CATALOG, startProviderServer, startServiceServer } from '../../test-support/servers';
import { defaultSettings, type AppSettings } from '../settings/defaults';
import { catalogStore } from './managedCatalog';
import { cleanModelTitle, generateSessionTitle, setTitleTokenSource, titlePrompt, type TitleInput } from './titles';

// The build's service address is fixed; the tests point it at the loopback service.
const serviceAddress = vi.hoisted(() => ({ value: '' }));
vi.mock('./serviceBase', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./serviceBase')>()),
  serviceBaseUrl: () => serviceAddress.value,
}));

describe('cleanModelTitle', () => {
  it.each<[string, string, string | null]>([
    ['a labelled bold title', 'Title: **Quarterly budget review**', 'Quarterly budget review'],
    ['the same with a full stop after the bold markers', 'Title: **Quarterly budget review**.', '**Quarterly budget review**'],
    ['"Titel" in any case, with blanks around the colon', 'TITEL :  Urlaub in Rom planen', 'Urlaub in Rom planen'],
    ['a fenced reply', '```\nBudget review for March\n```', 'Budget review for March'],
    ['a fenced reply with a language and a rule', '```text\n---\nBudget review for March\n```', 'Budget review for March'],
    ['leading blank lines and rules', '\n\n***\n  Trip to Rome  \nmore', 'Trip to Rome'],
    ['nine words', 'One two three four five six seven eight nine', null],
    ['seven words', 'One two three four five six seven', 'One two three four five six seven'],
    ['brackets around the whole reply', '(Trip to Rome)', 'Trip to Rome'],
    ['brackets around parts', '(Budget) planning for (Q3)', '(Budget) planning for (Q3)'],
    ['nested enclosing pairs', '"«Trip to Rome»"', 'Trip to Rome'],
    ['a heading, a list marker and quotes', '## - „Trip to Rome“', 'Trip to Rome'],
    ['inner quote characters', 'The "best" `way` to travel', 'The best way to travel'],
    ['trailing punctuation', 'Trip to Rome?!…', 'Trip to Rome'],
    ['81 characters before the punctuation goes', `${'a'.repeat(74)} b c d.`, null],
    ['80 characters with the punctuation', `${'a'.repeat(73)} b c d.`, `${'a'.repeat(73)} b c d`],
    ['only punctuation', '...', null],
    ['only a fence', '```\n```', null],
  ])('%s', (_name, reply, expected) => {
    expect(cleanModelTitle(reply)).toBe(expected);
  });
});

const { backend, probe } = useEngineHost();
useFakeClock();

const provider = useLoopback(() => startProviderServer());
const service = useLoopback(() => startServiceServer({ catalog: { ...SERVICE_CATALOG, title: { model: 'ruva-title' } } }));

function ownKeySettings(change: (s: AppSettings) => void = () => {}): AppSettings {
  const settings = defaultSettings();
  settings.general.language = 'de';
  settings.providers = [{ id: 'p1', preset: 'openai', name: 'Test', baseUrl: provider().baseUrl, enabled: true, keyPresent: true, cachedModels: [] }];
  settings.modelSlots.quick = { id: 'quick', provider: 'p1', model: 'test-model', reasoningEffort: 'high' };
  change(settings);
  return settings;
}

const input = (settings: AppSettings, extra: Partial<TitleInput> = {}): TitleInput => ({
  sessionId: 'session-1',
  requestGroupId: 'request-7',
  settings,
  firstQuestion: 'Wie plane ich eine Reise nach Rom?',
  answerStart: 'Eine Reise nach Rom plant man am besten im Frühling.',
  ...extra,
});

const replyWith = (text: string) => streamReply(sse(chatEvents({ content: [text] })));
const nineWords = 'This is a title that has far too many words';

function run(settings: AppSettings, extra: Partial<TitleInput> = {}) {
  const titles: string[] = [];
  const outcome = generateSessionTitle(input(settings, extra), (t) => titles.push(t));
  return { titles, outcome };
}

beforeEach(() => {
  backend.answer('get_provider_api_key', TEST_SECRETS.providerKey);
  backend.answer('set_session_model_title', true);
});

describe('generateSessionTitle with the own key', () => {
  it('asks with the level "low", the title prompt and the excerpts, and stores the cleaned title', async () => {
    provider().next('POST', '/chat/completions', replyWith('Title: **Reise nach Rom planen**'));
    const before = provider().requests.length;
    const { titles, outcome } = run(ownKeySettings(), { firstQuestion: `${'q'.repeat(2000)}XYZ`, answerStart: `${'a'.repeat(1200)}XYZ` });
    expect(await outcome).toBe('set');
    expect(titles).toEqual(['Reise nach Rom planen']);
    expect(backend.callsOf('set_session_model_title').at(-1)!.args).toEqual({ id: 'session-1', title: 'Reise nach Rom planen' });
    const sent = provider().requests.slice(before);
    expect(sent).toHaveLength(1);
    expect(sent[0]!.json()).toEqual({
      model: 'test-model',
      stream: true,
      messages: [
        { role: 'system', content: titlePrompt('de') },
        { role: 'user', content: `Question:\n${'q'.repeat(2000)}\n\nAnswer start:\n${'a'.repeat(1200)}` },
      ],
      reasoning_effort: 'low',
    });
  });

  it('words the title prompt as given, with the language label', () => {
    expect(titlePrompt('de')).toBe(
      'Name what this chat is about in 3 to 7 words, like a heading in a history list. Write the title in the language of the question, otherwise in German (de). ' +
        'Use the central terms from the question. No lead-ins like "Question about" or "Help with", no punctuation at the end. No markdown formatting. Reply with nothing but the title.',
    );
  });

  it.each<[string, Reply[], number, string]>([
    ['a 9-word reply leads to a second attempt without a level', [replyWith(nineWords), replyWith('Reise nach Rom')], 2, 'set'],
    ['two unusable replies give "retry"', [replyWith(nineWords), replyWith(nineWords)], 2, 'retry'],
    [
      'a retryable refusal leads to the second attempt',
      [json(503, { error: { message: 'overloaded' } }), replyWith('Reise nach Rom')],
      2,
      'set',
    ],
    ['finish reason "length" ends the attempts', [streamReply(sse([{ choices: [{ index: 0, delta: { content: 'Reise' }, finish_reason: 'length' }] }]))], 1, 'retry'],
    [
      'a 400 refusing reasoning_effort ends the attempts',
      [json(400, { error: { message: 'Unrecognized request argument supplied: reasoning_effort', type: 'invalid_request_error' } })],
      1,
      'retry',
    ],
  ])('%s', async (_name, replies, requests, expected) => {
    provider().next('POST', '/chat/completions', ...replies);
    const before = provider().requests.length;
    expect(await run(ownKeySettings()).outcome).toBe(expected);
    const sent = provider().requests.slice(before).map((r) => r.json<{ reasoning_effort?: string }>().reasoning_effort);
    expect(sent).toEqual(['low', undefined].slice(0, requests));
  });

  it('gives "retry" at 40 s when the server stalls, both attempts within that time', async () => {
    const held = gate();
    const stalled = { ...replyWith('Reise nach Rom'), holdHead: held };
    provider().next('POST', '/chat/completions', stalled, stalled);
    const before = provider().requests.length;
    let result: string | null = null;
    const { outcome } = run(ownKeySettings());
    void outcome.then((r) => (result = r));
    await until(() => provider().requests.length === before + 1, 'the first attempt');
    await vi.advanceTimersByTimeAsync(20_000);
    await until(() => provider().requests.length === before + 2, 'the second attempt');
    await vi.advanceTimersByTimeAsync(19_999);
    expect(result).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe('retry');
    held.release();
    await until(() => probe.idle(), 'the requests to settle');
  });

  it.each<[string, (s: AppSettings) => void]>([
    ['titles turned off', (s) => ((s.advanced as { generateTitles: boolean }).generateTitles = false)],
    ['no quick model', (s) => (s.modelSlots.quick.model = ' ')],
    ['no provider configuration', (s) => (s.providers = [])],
    ['a missing required key', () => backend.answer('get_provider_api_key', null)],
    ['a key that cannot be read', () => backend.fail('get_provider_api_key', 'credential store locked')],
  ])('%s gives "retry" without any request', async (_name, change) => {
    const started = probe.started;
    expect(await run(ownKeySettings(change)).outcome).toBe('retry');
    expect(probe.started).toBe(started);
  });

  it('asks a local server without a key', async () => {
    backend.answer('get_provider_api_key', null);
    provider().next('POST', '/chat/completions', replyWith('Reise nach Rom'));
    const before = provider().requests.length;
    expect(await run(ownKeySettings((s) => (s.providers[0]!.preset = 'custom'))).outcome).toBe('set');
    expect(provider().requests[before]!.headers.authorization).toBeUndefined();
  });

  // The number of times the store refuses the title for now before it answers.
  it.each<[string, () => void, number, string, string[]]>([
    ['the store keeps the user title', () => backend.answer('set_session_model_title', false), 0, 'set', []],
    ['the store takes it only later', () => backend.refuseForNow('set_session_model_title', 2), 2, 'set', ['Reise nach Rom']],
    ['the store refuses it for good', () => backend.fail('set_session_model_title', 'Session title must not be empty.'), 0, 'refused', []],
  ])('%s', async (_name, arrange, refusals, expected, titles) => {
    arrange();
    const before = backend.callsOf('set_session_model_title').length;
    provider().next('POST', '/chat/completions', replyWith('Reise nach Rom'));
    const run1 = run(ownKeySettings());
    for (let n = 1; n <= refusals; n += 1) {
      await until(() => backend.callsOf('set_session_model_title').length === before + n, `attempt ${n}`);
      // The refusal reaches its timer only after some turns.
      for (let second = 0; second < 60 && backend.callsOf('set_session_model_title').length === before + n; second += 1) {
        await vi.advanceTimersByTimeAsync(1_000);
      }
    }
    expect(await run1.outcome).toBe(expected);
    expect(run1.titles).toEqual(titles);
    expect(backend.callsOf('set_session_model_title').length).toBe(before + refusals + 1);
  });
});

describe('generateSessionTitle with the managed service', () => {
  const managedSettings = () => {
    const settings = defaultSettings();
    settings.modelSlots.quick = { id: 'quick', provider: 'ruvadi', model: 'ruva-quick', reasoningEffort: 'low' };
    return settings;
  };

  beforeEach(async () => {
    serviceAddress.value = service().baseUrl;
    await catalogStore.refreshCatalog(service().baseUrl);
  });
  afterEach(() => setTitleTokenSource(null));

  it('asks the catalogue title model twice without a level, with the token and the answer run id', async () => {
    const asked: string[] = [];
    setTitleTokenSource(async (baseUrl) => {
      asked.push(baseUrl);
      return TEST_SECRETS.accessToken;
    });
    service().next('POST', '/chat/completions', replyWith(nineWords));
    const before = service().requests.length;
    const { titles, outcome } = run(managedSettings());
    expect(await outcome).toBe('set');
    expect(titles).toEqual(['Sunny and warm']);
    expect(asked).toEqual([service().baseUrl]);
    const sent = service().requests.slice(before);
    expect(sent.map((r) => r.headers.authorization)).toEqual([`Bearer ${TEST_SECRETS.accessToken}`, `Bearer ${TEST_SECRETS.accessToken}`]);
    for (const request of sent) {
      const body = request.json<Record<string, unknown>>();
      expect(body).toMatchObject({ model: 'ruva-title', app_id: 'ruva-di', request_group_id: 'request-7' });
      expect(body).not.toHaveProperty('reasoning_effort');
    }
  });

  it.each<[string, (() => Promise<string | null>) | null]>([
    ['no token source', null],
    ['no token', async () => null],
    ['a failed token request', async () => Promise.reject(new Error('refresh failed'))],
  ])('gives "retry" without a request for %s', async (_name, source) => {
    setTitleTokenSource(source);
    const started = probe.started;
    expect(await run(managedSettings()).outcome).toBe('retry');
    expect(probe.started).toBe(started);
  });
});
