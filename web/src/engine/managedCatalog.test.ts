// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { until, useEngineHost, useFakeClock, useLoopback } from '../../test-support/harness';
import { gate, json } from '../../test-support/loopback';
import { NodeHttpTransport } from '../../test-support/nodeHttp';
import { SERVICE_CATALOG, startServiceServer } from '../../test-support/servers';
import type { HostHttp } from '../bridge/host';
import { getSettingsState, resetSettingsSessionForTests, updateSettings } from '../settings/session';
import { resetStorageForTests, storageGet, storageSet } from '../shell/storage';
import { CATALOG_FILE, createCatalogStore, normalizeCatalog } from './managedCatalog';
import { BUILD_SERVICE_BASE_URL } from './serviceBase';
import { connectServiceLimitsToSettings, createServiceLimitsStore, SERVICE_LIMITS_KEY } from './serviceLimits';

const { backend } = useEngineHost();
useFakeClock();

const service = useLoopback(() => startServiceServer());

beforeEach(() => {
  backend.storeFile(CATALOG_FILE).clear();
  backend.savedStores.delete(CATALOG_FILE);
  resetStorageForTests();
});

const NORMALISED = normalizeCatalog(SERVICE_CATALOG);
const catalogRequests = () => service().requestsTo('/catalog');

describe('the catalogue store', () => {
  it('starts without a tag, stores the answer with it, and the next page gets a 304 that keeps the catalogue', async () => {
    const first = createCatalogStore();
    const heard: unknown[] = [];
    first.onCatalogChanged((c) => heard.push(c));
    const before = catalogRequests().length;
    expect(await first.refreshCatalog(` ${service().baseUrl} `)).toEqual(NORMALISED);
    expect(catalogRequests()[before]!.headers['if-none-match']).toBeUndefined();
    expect(catalogRequests()[before]!.headers.accept).toBe('application/json');
    expect(heard).toEqual([null, NORMALISED]);
    await Promise.resolve();
    const saved = backend.savedStores.get(CATALOG_FILE) as { entry: Record<string, unknown> } | undefined;
    expect(saved?.entry).toEqual({ baseUrl: service().baseUrl, schema: 11, etag: '"catalog-1"', payload: SERVICE_CATALOG, fetchedAt: Date.now() });

    const next = createCatalogStore();
    await next.loadCachedCatalog(service().baseUrl);
    expect(next.getCatalog()).toEqual(NORMALISED);
    expect(await next.refreshCatalog(service().baseUrl)).toEqual(NORMALISED);
    const again = catalogRequests().at(-1)!;
    expect(again.headers['if-none-match']).toBe('"catalog-1"');
    expect(next.lastCatalogError()).toBeNull();
  });

  it.each([
    ['schema 10', { schema: 10 }],
    ['another service address', { baseUrl: 'https://other.example/v1' }],
    ['a payload that breaks the contract', { payload: { version: 1, providers: [], models: [] } }],
  ])('ignores a stored entry with %s', async (_name, change) => {
    backend.storeFile(CATALOG_FILE).set('entry', { baseUrl: service().baseUrl, schema: 11, etag: '"x"', payload: SERVICE_CATALOG, fetchedAt: 1, ...change });
    const store = createCatalogStore();
    await store.loadCachedCatalog(service().baseUrl);
    expect(store.getCatalog()).toBeNull();
  });

  it('loads the stored entry once per page', async () => {
    const store = createCatalogStore();
    const first = store.loadCachedCatalog(service().baseUrl);
    expect(store.loadCachedCatalog(service().baseUrl)).toBe(first);
    await first;
    backend.storeFile(CATALOG_FILE).set('entry', { baseUrl: service().baseUrl, schema: 11, etag: null, payload: SERVICE_CATALOG, fetchedAt: 1 });
    await store.loadCachedCatalog(service().baseUrl);
    expect(store.getCatalog()).toBeNull();
  });

  it('shares one request between two calls for one address; a call for another makes the first give null', async () => {
    const store = createCatalogStore();
    const before = catalogRequests().length;
    const a = store.refreshCatalog(service().baseUrl);
    const b = store.refreshCatalog(service().baseUrl);
    expect(b).toBe(a);
    expect(await a).toEqual(NORMALISED);
    expect(catalogRequests().length - before).toBe(1);

    const held = gate();
    service().next('GET', '/catalog', { ...json(200, SERVICE_CATALOG, { etag: '"catalog-1"' }), holdHead: held });
    const old = store.refreshCatalog(service().baseUrl);
    await until(() => catalogRequests().length === before + 2, 'the held request');
    const other = store.refreshCatalog(`${service().origin}/v2`);
    held.release();
    expect(await old).toBeNull();
    expect(await other).toBeNull();
    expect(store.lastCatalogError()).toBe('HTTP 404');
  });

  it('normalises the catalogue: slots, levels, prompts, the title and the search record', () => {
    const catalog = normalizeCatalog({
      version: 3,
      extra: 'dropped',
      providers: [
        { id: 'ruvadi', name: 'Ruva DI', kind: 'managed', base_url: 'https://x.example', other: 1 },
        { id: 'own', name: 'Own', kind: 'byok', base_url: 'https://api.openai.com/v1', default: false },
      ],
      models: [
        { id: 'm1', provider: 'ruvadi', vendor: 'V', name: 'M1', slot: 'fast', reasoning: ['low', 'ultra'], hint: 'h', images: false, active: true },
        { id: 'm2', provider: 'ruvadi', vendor: 'V', name: 'M2', slot: 'deep', reasoning: ['ultra'], hint: 5 },
      ],
      title: { model: '  m1  ' },
      system: { status_message: 'Maintenance tonight', image_history_turns: 4, prompts: { role: 'r'.repeat(5000), context: '  ', other: 'x' } },
      web_search: { providers: [{ id: 'exa', name: 'Exa', wire: 'exa', managed: true, default: 'yes' }, { id: 5, name: 'bad' }], default: 'exa' },
    });
    expect(catalog).toEqual({
      version: 3,
      providers: [
        { id: 'ruvadi', name: 'Ruva DI', kind: 'managed' },
        { id: 'own', name: 'Own', kind: 'byok', default: false, base_url: 'https://api.openai.com/v1' },
      ],
      models: [
        { id: 'm1', provider: 'ruvadi', vendor: 'V', name: 'M1', hint: 'h', images: false, reasoning: ['low'], active: true },
        { id: 'm2', provider: 'ruvadi', vendor: 'V', name: 'M2', slot: 'deep' },
      ],
      title: { model: 'm1' },
      system: { status_message: 'Maintenance tonight', image_history_turns: 4, prompts: { role: 'r'.repeat(4000) } },
      search: { providers: [{ id: 'exa', name: 'Exa', wire: 'exa', managed: true }], default: 'exa' },
      web_search: { providers: [{ id: 'exa', name: 'Exa', wire: 'exa', managed: true }], default: 'exa' },
    });
  });

  it('keeps the catalogue and records the path of a contract breach, and a 304 without a catalogue', async () => {
    const store = createCatalogStore();
    service().next('GET', '/catalog', json(200, SERVICE_CATALOG, { etag: '"other"' }));
    await store.refreshCatalog(service().baseUrl);
    service().next('GET', '/catalog', json(200, { ...SERVICE_CATALOG, models: [{ ...SERVICE_CATALOG.models[0], id: ' ' }] }));
    expect(await store.refreshCatalog(service().baseUrl)).toEqual(NORMALISED);
    expect(store.lastCatalogError()).toBe('catalog.models[0].id: muss ein nicht-leerer String sein');

    backend.storeFile(CATALOG_FILE).clear();
    const empty = createCatalogStore();
    service().next('GET', '/catalog', { status: 304 });
    expect(await empty.refreshCatalog(service().baseUrl)).toBeNull();
    expect(empty.lastCatalogError()).toBe('catalog: 304 without a cached catalog');
  });

  it('answers the lookups from the catalogue, and from the managed default without one', async () => {
    const store = createCatalogStore();
    expect(store.catalogProviders()).toEqual([{ id: 'ruvadi', name: 'Ruva DI', kind: 'managed', default: true }]);
    expect([store.isManagedProvider('ruvadi'), store.isManagedProvider(''), store.isManagedProvider('own')]).toEqual([true, false, false]);
    expect([store.providerDisplayName('ruvadi'), store.providerDisplayName('x', 'Fallback'), store.providerDisplayName('x')]).toEqual(['Ruva DI', 'Fallback', 'x']);
    expect(store.titleModelId()).toBeNull();

    service().next(
      'GET',
      '/catalog',
      json(200, {
        ...SERVICE_CATALOG,
        providers: [
          { id: 'ruvadi', name: 'Service', kind: 'byok', base_url: 'https://api.groq.com/openai/v1' },
          { id: 'svc', name: 'Svc', kind: 'managed' },
        ],
        title: { model: 'ruva-quick' },
      }),
    );
    await store.refreshCatalog(service().baseUrl);
    expect([store.isManagedProvider('ruvadi'), store.isManagedProvider('svc')]).toEqual([false, true]);
    expect(store.providerDisplayName('ruvadi')).toBe('Service');
    expect(store.titleModelId()).toBe('ruva-quick');
    expect(store.catalogModelById('ruva-deep')).toMatchObject({ reasoning: ['low', 'high'] });
    expect(store.catalogModelById('nope')).toBeNull();
    const [byok, managed] = store.catalogProviders();
    expect(store.providerFromCatalog(byok!)).toEqual({
      id: 'ruvadi', preset: 'groq', name: 'Service', baseUrl: 'https://api.groq.com/openai/v1', enabled: true, keyPresent: false, cachedModels: [],
    });
    expect(store.providerFromCatalog(managed!)).toBeNull();
  });
});

describe('the service limits', () => {
  it('are fetched, stored and read back by the next page; the defaults stand until then', async () => {
    const store = createServiceLimitsStore();
    expect([store.serviceMaxFileBytes(service().baseUrl), store.serviceBodyLimitFor(service().baseUrl), store.serviceBodyFits(service().baseUrl, 1e12)]).toEqual([26_214_400, null, true]);
    service().next('GET', '/capabilities', json(200, { max_file_bytes: 2048, max_body_bytes: 4096 }));
    const limits = await store.refreshServiceLimits(`${service().baseUrl} `);
    expect(limits).toEqual({ baseUrl: service().baseUrl, maxFileBytes: 2048, maxBodyBytes: 4096, fetchedAt: Date.now() });
    expect([store.serviceBodyFits(service().baseUrl, 4096), store.serviceBodyFits(service().baseUrl, 4097), store.serviceBodyFits('https://other.example', 4097)]).toEqual([true, false, true]);
    expect(JSON.parse(storageGet(SERVICE_LIMITS_KEY)!)).toEqual({ schema: 1, limits });

    const next = createServiceLimitsStore();
    service().next('GET', '/capabilities', json(404, {}));
    expect(await next.refreshServiceLimits(service().baseUrl)).toEqual(limits);
    expect(next.lastServiceLimitsError()).toBe('HTTP 404');
  });

  it.each([
    ['another schema', { schema: 2, limits: { baseUrl: 'x', maxFileBytes: 2048, maxBodyBytes: 4096, fetchedAt: 1 } }],
    ['a file larger than the body', { schema: 1, limits: { baseUrl: 'x', maxFileBytes: 8192, maxBodyBytes: 4096, fetchedAt: 1 } }],
    ['sizes below 1 KiB', { schema: 1, limits: { baseUrl: 'x', maxFileBytes: 10, maxBodyBytes: 4096, fetchedAt: 1 } }],
    ['no time', { schema: 1, limits: { baseUrl: 'x', maxFileBytes: 2048, maxBodyBytes: 4096 } }],
  ])('ignore a stored record with %s', async (_name, record) => {
    storageSet(SERVICE_LIMITS_KEY, JSON.stringify(record));
    const store = createServiceLimitsStore();
    expect(await store.refreshServiceLimits('')).toBeNull();
    storageSet(SERVICE_LIMITS_KEY, JSON.stringify({ ...record, schema: 1, limits: { baseUrl: 'x', maxFileBytes: 2048, maxBodyBytes: 4096, fetchedAt: 1 } }));
    expect(await createServiceLimitsStore().refreshServiceLimits('')).toMatchObject({ baseUrl: 'x' });
  });

  it('keep the known limits on a breach of their contract', async () => {
    const store = createServiceLimitsStore();
    const known = await store.refreshServiceLimits(service().baseUrl);
    service().next('GET', '/capabilities', json(200, { max_file_bytes: 4096, max_body_bytes: 2048 }));
    expect(await store.refreshServiceLimits(service().baseUrl)).toEqual(known);
    expect(store.lastServiceLimitsError()).toBe('service-limits: max_file_bytes überschreitet max_body_bytes');
  });

  it("of 10 MiB for the service in use clamp the settings' file size to 10 MiB", async () => {
    // The build's service address answered by the loopback service().
    const node = new NodeHttpTransport();
    const toLoopback: HostHttp = {
      start: (request) => node.start({ ...request, url: request.url.replace(BUILD_SERVICE_BASE_URL, service().baseUrl) }),
      send: (id) => node.send(id),
      readBody: (id) => node.readBody(id),
      cancel: (id) => node.cancel(id),
      cancelBody: (id) => node.cancelBody(id),
    };
    backend.useHttpTransport(toLoopback);
    const store = createServiceLimitsStore();
    try {
      resetSettingsSessionForTests();
      connectServiceLimitsToSettings(store);
      updateSettings((s) => ({ ...s, advanced: { ...s.advanced, maxFileSizeMb: 25 } }));
      expect(getSettingsState().settings.advanced.maxFileSizeMb).toBe(25);
      service().next('GET', '/capabilities', json(200, { max_file_bytes: 10 * 1_048_576, max_body_bytes: 20 * 1_048_576 }));
      await store.refreshServiceLimits(BUILD_SERVICE_BASE_URL);
      updateSettings((s) => ({ ...s, advanced: { ...s.advanced, maxFileSizeMb: 25 } }));
      expect(getSettingsState().settings.advanced.maxFileSizeMb).toBe(10);
    } finally {
      backend.useHttpTransport(new NodeHttpTransport());
      resetSettingsSessionForTests();
      connectServiceLimitsToSettings();
    }
  });
});
