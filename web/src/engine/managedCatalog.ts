// The managed service's model catalogue: normalised from the service's answer, kept in the
// store file "catalog.json" so a page starts with the last one, and refreshed with its entity
// tag. One store per page; a refresh for another service address supersedes the older one.
import { openStore } from '../bridge/store';
import { checkCatalogContract } from './contracts';
import { detectPresetId, trimBaseUrl } from './providers';
import { Refreshes, refreshFailureText } from './refreshes';
import { resilientFetch } from './resilientFetch';
import { firstChars } from '../text/characters';

export type ReasoningLevel = 'low' | 'medium' | 'high' | 'xhigh' | 'max';

export interface CatalogProvider {
  id: string;
  name: string;
  kind: 'managed' | 'byok';
  default?: boolean;
  base_url?: string;
}

export interface CatalogModel {
  id: string;
  provider: string;
  vendor: string;
  name: string;
  hint?: string;
  images?: boolean;
  reasoning?: ReasoningLevel[];
  active?: boolean;
  slot?: 'quick' | 'deep';
}

export interface CatalogSearchProvider {
  id: string;
  name: string;
  wire?: string;
  managed?: boolean;
  default?: boolean;
}

export interface CatalogSearch {
  providers: CatalogSearchProvider[];
  default?: string;
}

export type CatalogPromptKey = 'role' | 'context' | 'output_rules' | 'reminder';

export interface ManagedCatalog {
  version: number;
  providers: CatalogProvider[];
  models: CatalogModel[];
  title?: { model: string };
  system?: {
    status_message?: string;
    image_history_turns?: number;
    prompts?: Partial<Record<CatalogPromptKey, string>>;
  };
  search?: CatalogSearch;
  web_search?: CatalogSearch;
}

export interface StoredCatalogEntry {
  baseUrl: string;
  schema: number;
  etag: string | null;
  payload: unknown;
  fetchedAt: number;
}

export const CATALOG_FILE = 'catalog.json';
export const CATALOG_ENTRY_KEY = 'entry';
export const CATALOG_SCHEMA = 11;
export const MANAGED_PROVIDER_ID = 'ruvadi';
const MANAGED_PROVIDER_NAME = 'Ruva DI';
const PROMPT_LIMIT = 4000;
const LEVELS: readonly string[] = ['low', 'medium', 'high', 'xhigh', 'max'];
const PROMPT_KEYS: readonly CatalogPromptKey[] = ['role', 'context', 'output_rules', 'reminder'];

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === 'string';
const isNonBlank = (value: unknown): value is string => isText(value) && value.trim() !== '';
const isBool = (value: unknown): value is boolean => typeof value === 'boolean';

function provider(p: Json): CatalogProvider {
  const out: CatalogProvider = { id: p.id as string, name: p.name as string, kind: p.kind as CatalogProvider['kind'] };
  if (isBool(p.default)) out.default = p.default;
  if (p.kind === 'byok' && isText(p.base_url)) out.base_url = p.base_url;
  return out;
}

function model(m: Json): CatalogModel {
  const out: CatalogModel = { id: m.id as string, provider: m.provider as string, vendor: m.vendor as string, name: m.name as string };
  if (isText(m.hint)) out.hint = m.hint;
  if (isBool(m.images)) out.images = m.images;
  const levels = Array.isArray(m.reasoning) ? (m.reasoning as unknown[]).filter((l): l is ReasoningLevel => isText(l) && LEVELS.includes(l)) : [];
  if (levels.length > 0) out.reasoning = levels;
  if (isBool(m.active)) out.active = m.active;
  if (m.slot === 'quick' || m.slot === 'deep') out.slot = m.slot;
  return out;
}

function system(s: unknown): ManagedCatalog['system'] | undefined {
  if (!isObject(s)) return undefined;
  const out: NonNullable<ManagedCatalog['system']> = {};
  if (isText(s.status_message)) out.status_message = s.status_message;
  if (typeof s.image_history_turns === 'number') out.image_history_turns = s.image_history_turns;
  if (isObject(s.prompts)) {
    const prompts: Partial<Record<CatalogPromptKey, string>> = {};
    for (const key of PROMPT_KEYS) {
      const text = s.prompts[key];
      if (isNonBlank(text)) prompts[key] = firstChars(text, PROMPT_LIMIT);
    }
    if (Object.keys(prompts).length > 0) out.prompts = prompts;
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

function search(s: unknown): CatalogSearch | undefined {
  if (!isObject(s)) return undefined;
  const providers = (Array.isArray(s.providers) ? (s.providers as unknown[]) : [])
    .filter((p): p is Json => isObject(p) && isText(p.id) && isText(p.name))
    .map((p) => {
      const out: CatalogSearchProvider = { id: p.id as string, name: p.name as string };
      if (isText(p.wire)) out.wire = p.wire;
      if (isBool(p.managed)) out.managed = p.managed;
      if (isBool(p.default)) out.default = p.default;
      return out;
    });
  return isText(s.default) ? { providers, default: s.default } : { providers };
}

/** The catalogue as the pages use it; throws the contract's error when the answer breaks it. */
export function normalizeCatalog(body: unknown): ManagedCatalog {
  checkCatalogContract(body);
  const raw = body as Json;
  const catalog: ManagedCatalog = {
    version: raw.version as number,
    providers: (raw.providers as Json[]).map(provider),
    models: (raw.models as Json[]).map(model),
  };
  if (isObject(raw.title) && isNonBlank(raw.title.model)) catalog.title = { model: raw.title.model.trim() };
  const sys = system(raw.system);
  if (sys) catalog.system = sys;
  const found = search(raw.search) ?? search(raw.web_search);
  if (found) {
    catalog.search = found;
    catalog.web_search = found;
  }
  return catalog;
}

export interface ProviderConfigFromCatalog {
  id: string;
  preset: string;
  name: string;
  baseUrl: string;
  enabled: true;
  keyPresent: false;
  cachedModels: never[];
}

export interface CatalogStore {
  loadCachedCatalog(baseUrl: string): Promise<void>;
  refreshCatalog(baseUrl: string): Promise<ManagedCatalog | null>;
  getCatalog(): ManagedCatalog | null;
  lastCatalogError(): string | null;
  onCatalogChanged(listener: (catalog: ManagedCatalog | null) => void): () => void;
  isManagedProvider(id: string): boolean;
  providerDisplayName(id: string, fallback?: string): string;
  titleModelId(): string | null;
  catalogModelById(id: string): CatalogModel | null;
  catalogProviders(): CatalogProvider[];
  providerFromCatalog(entry: CatalogProvider): ProviderConfigFromCatalog | null;
}

export function createCatalogStore(): CatalogStore {
  let catalog: ManagedCatalog | null = null;
  let currentBaseUrl = '';
  let etag: string | null = null;
  let lastError: string | null = null;
  const refreshes = new Refreshes<ManagedCatalog | null>();
  let loading: Promise<void> | null = null;
  let saving: Promise<void> = Promise.resolve();
  const listeners = new Set<(catalog: ManagedCatalog | null) => void>();

  const notify = () => {
    for (const listener of [...listeners]) listener(catalog);
  };

  async function readEntry(baseUrl: string, startedAt: number): Promise<void> {
    try {
      const store = await openStore(CATALOG_FILE, { autoSave: false });
      const entry = await store.get(CATALOG_ENTRY_KEY);
      if (!isObject(entry) || entry.schema !== CATALOG_SCHEMA || !isText(entry.baseUrl)) return;
      const wanted = baseUrl.trim();
      if (wanted === '' || entry.baseUrl.trim() !== wanted) return;
      // A refresh that started meanwhile brings a newer catalogue than the stored one.
      if (refreshes.generation !== startedAt) return;
      catalog = normalizeCatalog(entry.payload);
      currentBaseUrl = entry.baseUrl.trim();
      etag = isText(entry.etag) ? entry.etag : null;
      notify();
    } catch {
      // no file, an unreadable entry or a payload that now breaks the contract: start without it
    }
  }

  function loadCachedCatalog(baseUrl: string): Promise<void> {
    loading ??= readEntry(baseUrl, refreshes.generation);
    return loading;
  }

  function save(entry: StoredCatalogEntry): void {
    saving = saving
      .then(async () => {
        const store = await openStore(CATALOG_FILE, { autoSave: false });
        await store.set(CATALOG_ENTRY_KEY, entry);
        await store.save();
      })
      .catch(() => {});
  }

  async function refresh(baseUrl: string, superseded: () => boolean): Promise<ManagedCatalog | null> {
    await loadCachedCatalog(baseUrl);
    if (superseded()) return null;
    if (baseUrl === '') return catalog;
    if (baseUrl !== currentBaseUrl) {
      catalog = null;
      etag = null;
      currentBaseUrl = baseUrl;
      notify();
    }
    try {
      const headers: Record<string, string> = { accept: 'application/json' };
      if (etag !== null) headers['if-none-match'] = etag;
      const response = await resilientFetch(`${trimBaseUrl(baseUrl)}/catalog`, { headers }, { profile: 'metadata' });
      if (superseded()) {
        void response.body?.cancel().catch(() => {});
        return null;
      }
      if (response.status === 304) {
        if (catalog === null) throw new Error('catalog: 304 without a cached catalog');
        lastError = null;
        return catalog;
      }
      if (!response.ok) {
        void response.body?.cancel().catch(() => {});
        throw new Error(`HTTP ${response.status}`);
      }
      const payload: unknown = await response.json();
      const next = normalizeCatalog(payload);
      if (superseded()) return null;
      catalog = next;
      etag = response.headers.get('etag');
      lastError = null;
      notify();
      save({ baseUrl, schema: CATALOG_SCHEMA, etag, payload, fetchedAt: Date.now() });
      return next;
    } catch (error) {
      if (superseded()) return null;
      lastError = refreshFailureText(error);
      return catalog;
    }
  }

  const catalogProvider = (id: string) => catalog?.providers.find((p) => p.id === id) ?? null;

  return {
    loadCachedCatalog,
    refreshCatalog: (baseUrl) => refreshes.start(baseUrl, refresh),
    getCatalog: () => catalog,
    lastCatalogError: () => lastError,
    onCatalogChanged(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    isManagedProvider(id) {
      if (id === '') return false;
      const found = catalogProvider(id);
      return found ? found.kind === 'managed' : id === MANAGED_PROVIDER_ID;
    },
    providerDisplayName(id, fallback) {
      const found = catalogProvider(id);
      if (found) return found.name;
      if (id === MANAGED_PROVIDER_ID) return MANAGED_PROVIDER_NAME;
      return fallback || id;
    },
    titleModelId: () => catalog?.title?.model ?? null,
    catalogModelById: (id) => catalog?.models.find((m) => m.id === id) ?? null,
    catalogProviders: () =>
      catalog?.providers ?? [{ id: MANAGED_PROVIDER_ID, name: MANAGED_PROVIDER_NAME, kind: 'managed', default: true }],
    providerFromCatalog(entry) {
      if (entry.kind !== 'byok' || !isText(entry.base_url)) return null;
      return {
        id: entry.id,
        preset: detectPresetId(entry.base_url),
        name: entry.name,
        baseUrl: entry.base_url,
        enabled: true,
        keyPresent: false,
        cachedModels: [],
      };
    },
  };
}

/** The page's catalogue store. */
export const catalogStore: CatalogStore = createCatalogStore();
