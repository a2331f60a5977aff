// The model lists of the user's own providers: the connection check, the discovery of the chat
// models with a 15-minute cache, and the order and filter in which the panel shows them.
import { getProviderApiKey } from '../../bridge/credentials';
import { describeProviderFailure } from '../../engine/failures';
import {
  checkProviderBaseUrl,
  keyCheckUrl,
  modelsDiscoveryAuth,
  modelsUrl,
  providerAuthHeaders,
  providerCacheKey,
  providerKeyRequired,
  transcriptionModelsUrl,
} from '../../engine/providers';
import { noRedirectOptions, resilientFetch } from '../../engine/resilientFetch';

export const MODEL_CACHE_MS = 900_000;

export type ModelsErrorCode =
  | 'invalid_response'
  | 'unreachable'
  | 'redirect'
  | 'unauthorized'
  | 'rate_limited'
  | 'invalid_endpoint'
  | 'no_endpoint'
  | 'missing_key';

export class ProviderModelsError extends Error {
  constructor(
    readonly code: ModelsErrorCode,
    readonly status: number | null = null,
    message: string = code,
  ) {
    super(message);
    this.name = 'ProviderModelsError';
  }
}

export interface ProviderRef {
  id: string;
  preset: string;
  baseUrl: string;
  keyPresent?: boolean;
}

export type CheckResult =
  | { status: 'ok' }
  | { status: 'reachable' }
  | { status: 'failed'; code: string; httpStatus: number | null };

export interface ModelLists {
  chat: string[];
  transcription: string[];
}

// ---- order and filters -------------------------------------------------------------------

// A lone "o" counts only as a name of its own ("o3", "openai/o4-mini"), not as the end of another
// word: "gpt-4o-2024-08-06" must not read as family o, version 2024.
const FAMILY = /(gpt|claude|gemini|qwen|mistral|deepseek|(?<![a-z0-9])o)[-_ ]?(\d+)(?:\.(\d+))?/g;
const DATE_STAMP = /(?<=^|[-_/])(20\d{2})(?:[-_/]?(\d{2}))?(?:[-_/]?(\d{2}))?(?=$|[-_/])/;
const YEAR = /(?<=^|[-_/])(20\d{2})(?=$|[-_/])/g;

/** major × 100 + minor of the last family name with a version in the id; 0 without one. */
export function familyVersion(id: string): number {
  let last: RegExpExecArray | null = null;
  for (const match of id.toLowerCase().matchAll(FAMILY)) last = match;
  if (!last) return 0;
  return Number(last[2]) * 100 + Number(last[3] ?? 0);
}

/** yyyymmdd of the first date stamp, missing parts as 00; 0 without one. */
export function dateStamp(id: string): number {
  const match = DATE_STAMP.exec(id);
  if (!match) return 0;
  return Number(`${match[1]}${match[2] ?? '00'}${match[3] ?? '00'}`);
}

function naturalCompare(a: string, b: string): number {
  const split = (s: string) => s.match(/\d+|\D+/g) ?? [];
  const pa = split(a);
  const pb = split(b);
  for (let i = 0; i < Math.min(pa.length, pb.length); i += 1) {
    const x = pa[i]!;
    const y = pb[i]!;
    if (x === y) continue;
    const nx = /^\d/.test(x);
    const ny = /^\d/.test(y);
    if (nx && ny && Number(x) !== Number(y)) return Number(x) - Number(y);
    return x < y ? -1 : 1;
  }
  return pa.length - pb.length;
}

/** Newest first: family version, then date stamp, then natural order, each descending. */
export function sortModelIds(ids: readonly string[]): string[] {
  return [...ids].sort(
    (a, b) => familyVersion(b) - familyVersion(a) || dateStamp(b) - dateStamp(a) || naturalCompare(b, a),
  );
}

const HIDDEN_FROM_PICKER = [
  'preview', 'realtime', 'audio', 'speech', 'tts', 'whisper', 'transcrib', 'sora', 'video', 'image', 'dall-e',
  'embedding', 'moderation', 'guard', 'rerank', 'vision-only', 'gpt-3.5', 'text-davinci', 'code-davinci', 'instruct',
];

/** What the model picker offers of a list: no special-purpose or old models, no repeats, newest first. */
export function displayModels(ids: readonly string[], now: number = Date.now()): string[] {
  const lastYear = new Date(now).getFullYear() - 1;
  const kept = ids.filter((id) => {
    const lower = id.toLowerCase();
    if (HIDDEN_FROM_PICKER.some((word) => lower.includes(word))) return false;
    return ![...id.matchAll(YEAR)].some((m) => Number(m[1]) < lastYear);
  });
  return sortModelIds([...new Set(kept)]);
}

const NOT_CHAT = [
  'tts', 'text-to-speech', 'text_to_speech', 'speech synthesis', 'speech-synthesis', 'speech_synthesis',
  'speechsynthesis', 'embedding', 'moderation', 'rerank', 'dall-e', 'image', 'vision-only', 'guard',
];
const SPEECH_TO_TEXT = ['whisper', 'transcrib', 'speech-to-text', 'speech_to_text', 'stt'];

interface ListedModel {
  id: string;
  audio: boolean;
  kind: string;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

function listedModels(body: unknown): ListedModel[] {
  const listed = new Map<string, ListedModel>();
  const add = (id: string, audio: boolean, kind: string) => {
    const known = listed.get(id);
    if (known) known.audio ||= audio;
    else listed.set(id, { id, audio, kind });
  };
  if (isObject(body) && Array.isArray(body.data)) {
    for (const entry of body.data) {
      if (!isObject(entry)) continue;
      const id = typeof entry.id === 'string' ? entry.id : typeof entry.name === 'string' ? entry.name : null;
      if (!id) continue;
      const modalities = isObject(entry.architecture) ? entry.architecture.input_modalities : undefined;
      const audio = Array.isArray(modalities) && modalities.some((m) => typeof m === 'string' && m.includes('audio'));
      const kind = typeof entry.kind === 'string' ? entry.kind : typeof entry.type === 'string' ? entry.type : '';
      add(id, audio, kind);
    }
  } else if (isObject(body) && Array.isArray(body.models)) {
    for (const entry of body.models) {
      if (!isObject(entry)) continue;
      const id = [entry.name, entry.id, entry.model_id].find(nonBlank);
      if (id) add(id, false, '');
    }
  } else {
    throw new ProviderModelsError('invalid_response', null, 'unreadable model list');
  }
  return [...listed.values()];
}

const chatModel = (m: ListedModel) => m.audio || !NOT_CHAT.some((word) => m.id.toLowerCase().includes(word));
const transcriptionModel = (m: ListedModel) =>
  SPEECH_TO_TEXT.some((word) => `${m.id} ${m.kind}`.toLowerCase().includes(word));

// ---- the service -------------------------------------------------------------------------

interface CacheEntry {
  identity: string;
  expires: number;
  models: ModelLists;
}

export interface ModelListService {
  check(provider: ProviderRef): Promise<CheckResult>;
  discover(provider: ProviderRef): Promise<ModelLists>;
  invalidate(providerId: string): void;
  clear(): void;
}

export interface ModelListDeps {
  readKey(providerId: string): Promise<string | null>;
  fetch: typeof resilientFetch;
  now(): number;
}

const KEPT_CHECK_CODES = new Set(['key_invalid', 'quota_exhausted', 'endpoint_missing', 'redirect', 'rate_limited']);

export function createModelListService(deps: ModelListDeps): ModelListService {
  const cache = new Map<string, CacheEntry>();
  const invalidations = new Map<string, number>();
  let clears = 0;

  const readKey = async (id: string) => {
    try {
      return ((await deps.readKey(id)) ?? '').trim();
    } catch {
      return '';
    }
  };
  const get = (url: string, headers: Record<string, string>) =>
    deps.fetch(url, { method: 'GET', headers: { Accept: 'application/json', ...headers }, ...noRedirectOptions }, { profile: 'metadata' });

  async function check(provider: ProviderRef): Promise<CheckResult> {
    const failed = (code: string, httpStatus: number | null = null): CheckResult => ({ status: 'failed', code, httpStatus });
    if (!checkProviderBaseUrl(provider.baseUrl).ok) return failed('invalid_endpoint');
    const key = await readKey(provider.id);
    if (key === '' && providerKeyRequired(provider.preset, provider.baseUrl)) return failed('missing_key');
    const checkUrl = keyCheckUrl(provider.baseUrl, provider.preset);
    const url = checkUrl ?? modelsUrl(provider.baseUrl, provider.preset);
    if (!url) return failed('endpoint_missing');
    let response: Response;
    try {
      response = await get(url, providerAuthHeaders(provider.preset, key));
    } catch {
      return failed('unreachable');
    }
    if (response.ok) {
      void response.body?.cancel().catch(() => {});
      return checkUrl !== null && key !== '' ? { status: 'ok' } : { status: 'reachable' };
    }
    const { failure } = await describeProviderFailure(response, key);
    return failed(KEPT_CHECK_CODES.has(failure.code) ? failure.code : 'provider_failed', response.status);
  }

  async function fetchList(url: string, headers: Record<string, string>): Promise<unknown> {
    let response: Response;
    try {
      response = await get(url, headers);
    } catch {
      throw new ProviderModelsError('unreachable');
    }
    const { status } = response;
    if (!response.ok) {
      void response.body?.cancel().catch(() => {});
      if (status >= 300 && status <= 399) throw new ProviderModelsError('redirect', status);
      if (status === 401 || status === 403) throw new ProviderModelsError('unauthorized', status);
      if (status === 429) throw new ProviderModelsError('rate_limited', status);
      throw new ProviderModelsError('unreachable', status);
    }
    try {
      return await response.json();
    } catch {
      throw new ProviderModelsError('invalid_response', status);
    }
  }

  async function discover(provider: ProviderRef): Promise<ModelLists> {
    if (!checkProviderBaseUrl(provider.baseUrl).ok) {
      throw new ProviderModelsError('invalid_endpoint', null, 'provider url is not allowed');
    }
    const identity = providerCacheKey(provider);
    const cached = cache.get(provider.id);
    if (cached && cached.identity === identity && cached.expires > deps.now()) return cached.models;

    const url = modelsUrl(provider.baseUrl, provider.preset);
    if (!url) throw new ProviderModelsError('no_endpoint');
    const invalidation = invalidations.get(provider.id) ?? 0;
    const clear = clears;
    const key = await readKey(provider.id);
    const auth = modelsDiscoveryAuth(provider.preset);
    if (auth === 'required' && key === '') throw new ProviderModelsError('missing_key');
    const headers = auth === 'none' ? {} : providerAuthHeaders(provider.preset, key);

    const transcriptionUrl = transcriptionModelsUrl(provider.baseUrl, provider.preset);
    const [models, transcriptions] = await Promise.all([
      fetchList(url, headers),
      transcriptionUrl ? fetchList(transcriptionUrl, headers) : Promise.resolve(null),
    ]);
    const listed = listedModels(models);
    const heard = transcriptions === null ? [] : listedModels(transcriptions);
    const result: ModelLists = {
      chat: sortModelIds(listed.filter(chatModel).map((m) => m.id)),
      transcription: sortModelIds([...new Set([...listed.filter(transcriptionModel), ...heard].map((m) => m.id))]),
    };
    // A key change or a clear while the lists were asked for makes them stale.
    if ((invalidations.get(provider.id) ?? 0) === invalidation && clears === clear) {
      cache.set(provider.id, { identity, expires: deps.now() + MODEL_CACHE_MS, models: result });
    }
    return result;
  }

  return {
    check: (provider) => check(provider).catch(() => ({ status: 'failed', code: 'unreachable', httpStatus: null })),
    discover,
    invalidate(providerId) {
      cache.delete(providerId);
      invalidations.set(providerId, (invalidations.get(providerId) ?? 0) + 1);
    },
    clear() {
      cache.clear();
      clears += 1;
    },
  };
}

/** The page's one model list service: it outlives the panel. */
export const modelListService: ModelListService = createModelListService({
  readKey: getProviderApiKey,
  fetch: resilientFetch,
  now: () => Date.now(),
});

/** The identity a check result belongs to: it is shown only while this stays the same. */
export function checkIdentity(provider: ProviderRef): string {
  return `${provider.preset}|${provider.baseUrl}|${provider.keyPresent === true}`;
}
