// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { readAnswerStream } from './answerStream';
import { presets } from './catalog';
import { ChatError } from './chatErrors';
import { ApiContractError } from './contracts';
import { normalizeCatalog, type ManagedCatalog } from './managedCatalog';
import { checkProviderBaseUrl, detectPresetId, keyCheckUrl, modelsUrl, providerAuthHeaders, providerEndpointUrl } from './providers';
import { AnswerText, cleanSources, parseActivity, ServiceEvents } from './serviceEvents';
import type { ChatStatus, SearchSource } from './streamTypes';

const encoder = new TextEncoder();
const json = fc.jsonValue({ maxDepth: 3, stringUnit: 'binary' });
const text = fc.string({ unit: 'binary', maxLength: 12 });
const nonBlank = fc.string({ unit: 'grapheme', minLength: 1, maxLength: 12 }).filter((s) => s.trim() !== '');

// ---------------------------------------------------------------------------------------------
// The managed catalogue

const LEVELS = ['low', 'medium', 'high', 'xhigh', 'max'] as const;

/** A catalogue in the form the pages keep: normalising its JSON must give it back unchanged. */
const catalog: fc.Arbitrary<ManagedCatalog> = fc
  .record(
    {
      version: fc.integer({ min: 1, max: 1000 }),
      providers: fc.array(
        fc.oneof(
          fc.record({ id: nonBlank, name: nonBlank, kind: fc.constant('managed' as const), default: fc.boolean() }, { requiredKeys: ['id', 'name', 'kind'] }),
          fc.record({ id: nonBlank, name: nonBlank, kind: fc.constant('byok' as const), default: fc.boolean(), base_url: nonBlank }, { requiredKeys: ['id', 'name', 'kind', 'base_url'] }),
        ),
        { minLength: 1, maxLength: 3 },
      ),
      models: fc.array(
        fc.record(
          {
            id: nonBlank,
            provider: nonBlank,
            vendor: nonBlank,
            name: nonBlank,
            hint: text,
            images: fc.boolean(),
            reasoning: fc.uniqueArray(fc.constantFrom(...LEVELS), { minLength: 1 }),
            active: fc.boolean(),
            slot: fc.constantFrom('quick' as const, 'deep' as const),
          },
          { requiredKeys: ['id', 'provider', 'vendor', 'name'] },
        ),
        { minLength: 1, maxLength: 3 },
      ),
      title: fc.record({ model: nonBlank.map((s) => s.trim()).filter((s) => s !== '') }),
      system: fc.record(
        {
          status_message: text,
          image_history_turns: fc.integer({ min: 0, max: 20 }),
          prompts: fc.record({ role: nonBlank, context: nonBlank, output_rules: nonBlank, reminder: nonBlank }, { requiredKeys: [] }).filter((p) => Object.keys(p).length > 0),
        },
        { requiredKeys: [] },
      ).filter((s) => Object.keys(s).length > 0),
      search: fc.record(
        {
          providers: fc.array(fc.record({ id: text, name: text, wire: text, managed: fc.boolean(), default: fc.boolean() }, { requiredKeys: ['id', 'name'] }), { maxLength: 2 }),
          default: text,
        },
        { requiredKeys: ['providers'] },
      ),
    },
    { requiredKeys: ['version', 'providers', 'models'] },
  )
  .map((c) => (c.search ? { ...c, web_search: c.search } : c));

/** A JSON path into a catalogue where a generated value goes. */
const PLACES = [
  [], ['version'], ['providers'], ['models'], ['providers', 0], ['providers', 0, 'kind'], ['providers', 0, 'base_url'], ['providers', 0, 'default'],
  ['models', 0], ['models', 0, 'id'], ['models', 0, 'reasoning'], ['models', 0, 'slot'], ['models', 0, 'images'], ['title'], ['title', 'model'],
  ['system'], ['system', 'prompts'], ['system', 'prompts', 'role'], ['system', 'image_history_turns'], ['search'], ['search', 'providers'],
  ['search', 'providers', 0], ['web_search'], ['models', 0, '__proto__'], ['constructor'],
] as const;

function put(target: unknown, path: readonly (string | number)[], value: unknown): unknown {
  if (path.length === 0) return value;
  const copy = (Array.isArray(target) ? [...(target as unknown[])] : typeof target === 'object' && target !== null ? { ...target } : {}) as Record<string | number, unknown>;
  const [head, ...rest] = path;
  Object.defineProperty(copy, head!, { value: put(copy[head!], rest, value), enumerable: true, writable: true, configurable: true });
  return copy;
}

describe('normalizeCatalog', () => {
  it('gives a generated catalogue back unchanged, with unknown fields dropped', () => {
    fc.assert(
      fc.property(catalog, fc.dictionary(fc.constantFrom('extra', 'etag', 'x_new'), json, { maxKeys: 2 }), (expected, extra) => {
        const body = JSON.parse(JSON.stringify({ ...expected, ...extra, models: expected.models.map((m) => ({ ...m, ...extra })) })) as unknown;
        expect(normalizeCatalog(body)).toEqual(expected);
      }),
      { numRuns: 200 },
    );
  });

  it('takes any JSON, whole or in place of a part of a catalogue, or refuses it with the contract error alone', () => {
    const body = fc.oneof(
      json,
      fc.tuple(catalog, fc.constantFrom(...PLACES), json).map(([c, place, value]) => JSON.parse(JSON.stringify(put(c, place, value))) as unknown),
    );
    fc.assert(
      fc.property(body, (value) => {
        let result: ManagedCatalog;
        try {
          result = normalizeCatalog(value);
        } catch (error) {
          expect(error).toBeInstanceOf(ApiContractError);
          return;
        }
        expect(result.providers.every((p) => p.id.trim() !== '' && (p.kind === 'managed' || p.kind === 'byok'))).toBe(true);
        for (const model of result.models) {
          expect(LEVELS).toEqual(expect.arrayContaining(model.reasoning ?? []));
          expect([undefined, 'quick', 'deep']).toContain(model.slot);
        }
        for (const prompt of Object.values(result.system?.prompts ?? {})) expect([...prompt].length).toBeLessThanOrEqual(4000);
        // What the pages keep goes through JSON again when it is stored.
        expect(JSON.parse(JSON.stringify(result))).toEqual(result);
      }),
      { numRuns: 300 },
    );
  });
});

// ---------------------------------------------------------------------------------------------
// Streamed answers and the service's own events

function body(events: unknown[]): ReadableStream<Uint8Array> {
  const bytes = encoder.encode(events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join(''));
  return new ReadableStream({
    start(controller) {
      controller.enqueue(bytes);
      controller.close();
    },
  });
}

interface Heard {
  deltas: string[];
  reasoning: string[];
  resets: number;
  statuses: ChatStatus[];
  sources: SearchSource[][];
  notes: string[];
}

function listener() {
  const heard: Heard = { deltas: [], reasoning: [], resets: 0, statuses: [], sources: [], notes: [] };
  const callbacks = {
    onDelta: (t: string) => heard.deltas.push(t),
    onReasoning: (t: string) => heard.reasoning.push(t),
    onResetText: () => (heard.resets += 1),
    onStatus: (s: ChatStatus) => heard.statuses.push(s),
    onSources: (s: SearchSource[]) => heard.sources.push(s),
    onSearchNote: (n: string) => heard.notes.push(n),
  };
  return { heard, callbacks };
}

function expectCleanSources(list: SearchSource[]): void {
  for (const source of list) {
    expect(source.url).toMatch(/^https?:\/\//i);
    expect([...source.title].length).toBeLessThanOrEqual(300);
    expect([...source.snippet].length).toBeLessThanOrEqual(500);
    expect(typeof source.domain).toBe('string');
  }
}

function expectCleanStatus(status: ChatStatus): void {
  expect(['thinking', 'searching', 'fetching', 'writing']).toContain(status.phase);
  expect((status.queries ?? []).length).toBeLessThanOrEqual(3);
  for (const value of [status.query, status.domain, ...(status.queries ?? [])]) if (value !== undefined) expect(value.trim()).toBe(value);
  if (status.domain !== undefined) expect([...status.domain].length).toBeLessThanOrEqual(253);
  if (status.resultCount !== undefined) expect(status.resultCount).toBeGreaterThanOrEqual(0);
}

const TYPES = [
  'ruvadi.segment', 'ruvadi.activity', 'ruvadi.search', 'ruvadi.sources', 'ruvadi.search_note', 'response.output_text.delta',
  'response.reasoning_text.delta', 'response.reasoning_summary_text.delta', 'response.completed', 'message',
];
/** An event with a known type or shape and arbitrary values in it. */
const shapedEvent = fc.oneof(
  json,
  fc.record({ type: fc.constantFrom(...TYPES), kind: json, phase: fc.oneof(fc.constantFrom('thinking', 'searching', 'fetching', 'writing'), json), label: json, query: json, queries: json, domain: json, resultCount: json, sources: json, note: json, delta: json }, { requiredKeys: ['type'] }),
  fc.record({ choices: fc.oneof(json, fc.array(fc.record({ delta: fc.oneof(json, fc.record({ content: json, reasoning: json, reasoning_content: json, reasoning_details: json, tool_calls: json })) }), { maxLength: 2 })) }),
  fc.record({ type: fc.constant('ruvadi.sources'), sources: fc.array(fc.record({ url: fc.oneof(fc.webUrl(), json), title: json, domain: json, snippet: fc.oneof(fc.string({ maxLength: 600 }), json) }), { maxLength: 3 }) }),
);

describe('readAnswerStream', () => {
  it('reads any events without failing, hands on only text and clean statuses and sources, and fails only with a ChatError', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(shapedEvent, { maxLength: 8 }), fc.constantFrom('chat' as const, 'responses' as const), async (events, route) => {
        const { heard, callbacks } = listener();
        try {
          const result = await readAnswerStream(body(events), callbacks, { route, stopAtDone: true, collectText: true });
          expect(result.text).toBe(heard.deltas.join(''));
          expect(typeof result.toolArguments).toBe('string');
        } catch (error) {
          expect(error).toBeInstanceOf(ChatError);
          expect(events.some((e) => typeof e === 'object' && e !== null && ['error', 'response.failed'].includes((e as { type?: unknown }).type as string))).toBe(true);
        }
        for (const piece of [...heard.deltas, ...heard.reasoning, ...heard.notes]) expect(typeof piece).toBe('string');
        expect(heard.deltas.every((d) => d !== '')).toBe(true);
        heard.statuses.forEach(expectCleanStatus);
        heard.sources.forEach(expectCleanSources);
      }),
      { numRuns: 300 },
    );
  });

  type Piece = { kind: 'content' | 'reasoning' | 'reasoning_content' | 'details' | 'tool'; value: string } | { kind: 'noise'; value: unknown };
  const piece: fc.Arbitrary<Piece> = fc.oneof(
    fc.record({ kind: fc.constantFrom('content' as const, 'reasoning' as const, 'reasoning_content' as const, 'details' as const, 'tool' as const), value: text }),
    fc.record({ kind: fc.constant('noise' as const), value: json.filter((v) => typeof v !== 'object' || v === null || Array.isArray(v)) }),
  );

  it('gives the answer, reasoning and tool arguments of a generated chat stream, in order', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(piece, { maxLength: 10 }), async (pieces) => {
        const events = pieces.map((p) => {
          if (p.kind === 'noise') return p.value;
          const delta =
            p.kind === 'content' ? { content: p.value }
            : p.kind === 'reasoning' ? { content: null, reasoning: p.value }
            : p.kind === 'reasoning_content' ? { reasoning_content: p.value }
            : p.kind === 'details' ? { reasoning_details: [{ type: 'reasoning.text', text: p.value }] }
            : { tool_calls: [{ index: 0, function: { arguments: p.value } }] };
          return { id: 'c', choices: [{ index: 0, delta }] };
        });
        const { heard, callbacks } = listener();
        const result = await readAnswerStream(body(events), callbacks, { route: 'chat', stopAtDone: true, collectText: true });
        const of = (...kinds: Piece['kind'][]) => pieces.filter((p) => kinds.includes(p.kind)).map((p) => p.value as string).filter((v) => v !== '');
        expect(heard.deltas).toEqual(of('content'));
        expect(heard.reasoning).toEqual(of('reasoning', 'reasoning_content', 'details'));
        expect(result).toEqual({ text: of('content').join(''), toolCall: pieces.some((p) => p.kind === 'tool'), toolArguments: of('tool').join('') });
      }),
      { numRuns: 200 },
    );
  });

  it('gives the answer and reasoning of a generated Responses stream, and ends at an error event', async () => {
    const responsesPiece = fc.record({ type: fc.constantFrom('response.output_text.delta', 'response.reasoning_text.delta', 'response.reasoning_summary_text.delta', 'response.created', 'error'), delta: text });
    await fc.assert(
      fc.asyncProperty(fc.array(responsesPiece, { maxLength: 10 }), async (events) => {
        const { heard, callbacks } = listener();
        const failing = events.findIndex((e) => e.type === 'error');
        const read = events.slice(0, failing < 0 ? events.length : failing);
        const reading = readAnswerStream(body(events), callbacks, { route: 'responses', stopAtDone: true });
        if (failing < 0) await reading;
        else await expect(reading).rejects.toBeInstanceOf(ChatError);
        const of = (...types: string[]) => read.filter((e) => types.includes(e.type) && e.delta !== '').map((e) => e.delta);
        expect(heard.deltas).toEqual(of('response.output_text.delta'));
        expect(heard.reasoning).toEqual(of('response.reasoning_text.delta', 'response.reasoning_summary_text.delta'));
      }),
      { numRuns: 150 },
    );
  });
});

describe('the service events', () => {
  it('read any payload without failing into clean statuses and sources', () => {
    fc.assert(
      fc.property(fc.array(shapedEvent, { maxLength: 6 }), json, (events, value) => {
        const { heard, callbacks } = listener();
        const service = new ServiceEvents(callbacks, new AnswerText(callbacks));
        for (const event of events) {
          if (typeof event === 'object' && event !== null && !Array.isArray(event)) expect(typeof service.handle(event as Record<string, unknown>)).toBe('boolean');
        }
        heard.statuses.forEach(expectCleanStatus);
        heard.sources.forEach(expectCleanSources);
        expectCleanSources(cleanSources(value));
        if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
          const status = parseActivity(value as Record<string, unknown>, 0);
          if (status) expectCleanStatus(status);
        }
      }),
      { numRuns: 300 },
    );
  });
});

// ---------------------------------------------------------------------------------------------
// Provider addresses

describe('provider base URLs', () => {
  const typed = fc.oneof(
    fc.webUrl({ withQueryParameters: true, withFragments: true, validSchemes: ['http', 'https', 'ftp'] }),
    fc.string({ unit: 'binary', maxLength: 30 }),
    fc.tuple(fc.constantFrom('http://', 'https://', 'HTTP://', 'https://user:pw@', 'javascript:', 'file://', ' '), fc.constantFrom('localhost', '127.0.0.1', 'LOCALHOST', '[::1]', 'example.org', '127.1'), fc.constantFrom('', ':8080', '/v1', '/v1/', '?', '#', '/a?b#c')).map((parts) => parts.join('')),
  );

  it('accept only https, or http on this machine, without credentials, query or fragment, and never fail', () => {
    fc.assert(
      fc.property(typed, fc.constantFrom(...presets.map((p) => p.id), 'unknown'), (value, preset) => {
        const check = checkProviderBaseUrl(value);
        if (check.ok) {
          const { url, loopback } = check.value;
          expect(url.protocol === 'https:' || (url.protocol === 'http:' && loopback)).toBe(true);
          expect([url.username, url.password, url.search, url.hash]).toEqual(['', '', '', '']);
          expect(value.trim()).not.toMatch(/[?#]/);
        }
        for (const made of [providerEndpointUrl(value, preset, 'chat'), modelsUrl(value, preset), keyCheckUrl(value, preset)]) {
          if (made !== null) expect(made.startsWith(value.trim().replace(/\/+$/, ''))).toBe(true);
        }
        expect(typeof detectPresetId(value)).toBe('string');
        expect(typeof providerAuthHeaders(preset, value)).toBe('object');
      }),
      { numRuns: 300 },
    );
  });

  it("recognise a preset by its base URL and the paths below it, in any letter case, but not a longer segment", () => {
    const known = presets.filter((p) => p.id !== 'custom' && p.baseUrl !== '');
    fc.assert(
      fc.property(fc.constantFrom(...known), fc.constantFrom('', '/', '//', '/chat', '/v2/x'), fc.boolean(), (preset, tail, upper) => {
        const base = upper ? preset.baseUrl.toUpperCase() : preset.baseUrl;
        const found = detectPresetId(` ${base}${tail} `);
        // A longer preset address may claim a path below this one.
        const claimant = known.find((p) => p.id === found)!;
        expect(claimant.baseUrl.length).toBeGreaterThanOrEqual(preset.baseUrl.length);
        expect(`${preset.baseUrl}${tail}/`.toLowerCase().startsWith(`${claimant.baseUrl.replace(/\/+$/, '')}/`.toLowerCase())).toBe(true);
        expect(detectPresetId(`${base}0`)).not.toBe(preset.id);
      }),
      { numRuns: 100 },
    );
  });
});
