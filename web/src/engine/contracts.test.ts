import { describe, expect, it } from 'vitest';
import { SERVICE_CATALOG } from '../../test-support/servers';
import { ApiContractError, checkCatalogContract, checkServiceLimitsContract } from './contracts';

type Catalog = { version?: unknown; providers: Record<string, unknown>[]; models: Record<string, unknown>[] };

function catalog(change: (c: Catalog) => void): unknown {
  const copy = structuredClone(SERVICE_CATALOG) as Catalog;
  copy.providers.push({ id: 'own', name: 'Own', kind: 'byok', base_url: 'https://own.test/v1' });
  change(copy);
  return copy;
}

describe('catalogue contract', () => {
  it('accepts a well-formed catalogue', () => {
    expect(() => checkCatalogContract(catalog(() => {}))).not.toThrow();
  });

  it.each<[string, unknown, string]>([
    ['a list', [], 'catalog: muss ein JSON-Objekt sein'],
    ['null', null, 'catalog: muss ein JSON-Objekt sein'],
    ['version 0', catalog((c) => (c.version = 0)), 'catalog.version: muss eine positive Ganzzahl sein'],
    ['version 1.5', catalog((c) => (c.version = 1.5)), 'catalog.version: muss eine positive Ganzzahl sein'],
    ['no providers', catalog((c) => (c.providers = [])), 'catalog.providers: muss eine nicht-leere Liste sein'],
    ['no models', catalog((c) => (c.models = [])), 'catalog.models: muss eine nicht-leere Liste sein'],
    ['a second provider without name', catalog((c) => delete c.providers[1]!.name), 'catalog.providers[1].name: muss ein nicht-leerer String sein'],
    ['a blank provider id', catalog((c) => (c.providers[0]!.id = '  ')), 'catalog.providers[0].id: muss ein nicht-leerer String sein'],
    ['an unknown kind', catalog((c) => (c.providers[1]!.kind = 'other')), 'catalog.providers[1].kind: muss managed oder byok sein'],
    ['a text default', catalog((c) => (c.providers[0]!.default = 'yes')), 'catalog.providers[0].default: muss boolean sein'],
    ['a byok provider without base_url', catalog((c) => (c.providers[1]!.base_url = '')), 'catalog.providers[1].base_url: muss ein nicht-leerer String sein'],
    ['a model that is a text', catalog((c) => (c.models[1] = 'm' as never)), 'catalog.models[1]: muss ein Objekt sein'],
    ['a model without vendor', catalog((c) => delete c.models[0]!.vendor), 'catalog.models[0].vendor: muss ein nicht-leerer String sein'],
    ['a numeric slot', catalog((c) => (c.models[0]!.slot = 1)), 'catalog.models[0].slot: muss ein String sein'],
    ['a text active flag', catalog((c) => (c.models[0]!.active = 'true')), 'catalog.models[0].active: muss boolean sein'],
    ['a null images flag', catalog((c) => (c.models[1]!.images = null)), 'catalog.models[1].images: muss boolean sein'],
    ['reasoning with a number', catalog((c) => (c.models[1]!.reasoning = ['low', 2])), 'catalog.models[1].reasoning: muss eine Liste von Strings sein'],
    // every provider is tested before any model
    ['a bad model and a bad provider', catalog((c) => { delete c.models[0]!.id; c.providers[1]!.kind = 'x'; }), 'catalog.providers[1].kind: muss managed oder byok sein'],
  ])('refuses %s', (_name, body, message) => {
    const error = (() => {
      try {
        checkCatalogContract(body);
      } catch (e) {
        return e;
      }
      return null;
    })();
    expect(error).toBeInstanceOf(ApiContractError);
    expect((error as ApiContractError).message).toBe(message);
    expect((error as ApiContractError).path).toBe(message.slice(0, message.indexOf(': ')));
    expect((error as ApiContractError).name).toBe('ApiContractError');
  });
});

describe('service-limits contract', () => {
  it.each<[unknown, string | { maxFileBytes: number; maxBodyBytes: number }]>([
    [{ max_file_bytes: 2048, max_body_bytes: 2048 }, { maxFileBytes: 2048, maxBodyBytes: 2048 }],
    [{ max_file_bytes: 1024, max_body_bytes: 4096 }, { maxFileBytes: 1024, maxBodyBytes: 4096 }],
    [[1024, 2048], 'service-limits: kein Objekt'],
    [{ max_file_bytes: 1023, max_body_bytes: 4096 }, 'service-limits: max_file_bytes fehlt oder ist ungültig'],
    [{ max_file_bytes: 1024.5, max_body_bytes: 4096 }, 'service-limits: max_file_bytes fehlt oder ist ungültig'],
    [{ max_file_bytes: 2048 }, 'service-limits: max_body_bytes fehlt oder ist ungültig'],
    [{ max_file_bytes: 2048, max_body_bytes: '4096' }, 'service-limits: max_body_bytes fehlt oder ist ungültig'],
    [{ max_file_bytes: 4097, max_body_bytes: 4096 }, 'service-limits: max_file_bytes überschreitet max_body_bytes'],
  ])('%j -> %j', (body, expected) => {
    if (typeof expected === 'string') expect(() => checkServiceLimitsContract(body)).toThrow(new Error(expected));
    else expect(checkServiceLimitsContract(body)).toEqual(expected);
  });
});
