// What the service's answers must satisfy before the pages keep them. A breach makes the
// whole answer unusable; its text names the offending value.

export class ApiContractError extends Error {
  constructor(
    readonly path: string,
    reason: string,
  ) {
    super(`${path}: ${reason}`);
    this.name = 'ApiContractError';
  }
}

type Json = Record<string, unknown>;

const NON_BLANK = 'muss ein nicht-leerer String sein';
const BOOLEAN = 'muss boolean sein';

const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
const isNonBlank = (value: unknown) => typeof value === 'string' && value.trim() !== '';

function ensure(condition: boolean, path: string, reason: string): void {
  if (!condition) throw new ApiContractError(path, reason);
}

function optional(entry: Json, key: string, test: (value: unknown) => boolean, path: string, reason: string): void {
  if (key in entry) ensure(test(entry[key]), `${path}.${key}`, reason);
}

/** Checks the catalogue body in the fixed order: every provider before any model. */
export function checkCatalogContract(body: unknown): void {
  ensure(isObject(body), 'catalog', 'muss ein JSON-Objekt sein');
  const catalog = body as Json;
  const version = catalog.version;
  ensure(typeof version === 'number' && Number.isInteger(version) && version >= 1, 'catalog.version', 'muss eine positive Ganzzahl sein');
  const providers = catalog.providers;
  ensure(Array.isArray(providers) && providers.length > 0, 'catalog.providers', 'muss eine nicht-leere Liste sein');
  const models = catalog.models;
  ensure(Array.isArray(models) && models.length > 0, 'catalog.models', 'muss eine nicht-leere Liste sein');

  (providers as unknown[]).forEach((provider, i) => {
    const path = `catalog.providers[${i}]`;
    ensure(isObject(provider), path, 'muss ein Objekt sein');
    const p = provider as Json;
    ensure(isNonBlank(p.id), `${path}.id`, NON_BLANK);
    ensure(isNonBlank(p.name), `${path}.name`, NON_BLANK);
    ensure(p.kind === 'managed' || p.kind === 'byok', `${path}.kind`, 'muss managed oder byok sein');
    optional(p, 'default', (v) => typeof v === 'boolean', path, BOOLEAN);
    if (p.kind === 'byok') ensure(isNonBlank(p.base_url), `${path}.base_url`, NON_BLANK);
  });

  (models as unknown[]).forEach((model, i) => {
    const path = `catalog.models[${i}]`;
    ensure(isObject(model), path, 'muss ein Objekt sein');
    const m = model as Json;
    for (const field of ['id', 'provider', 'vendor', 'name']) ensure(isNonBlank(m[field]), `${path}.${field}`, NON_BLANK);
    optional(m, 'slot', (v) => typeof v === 'string', path, 'muss ein String sein');
    optional(m, 'active', (v) => typeof v === 'boolean', path, BOOLEAN);
    optional(m, 'images', (v) => typeof v === 'boolean', path, BOOLEAN);
    optional(
      m,
      'reasoning',
      (v) => Array.isArray(v) && v.every((level) => typeof level === 'string'),
      path,
      'muss eine Liste von Strings sein',
    );
  });
}

export interface ServiceLimitSizes {
  maxFileBytes: number;
  maxBodyBytes: number;
}

const isSize = (value: unknown): value is number => typeof value === 'number' && Number.isInteger(value) && value >= 1024;

/** The two sizes of the capabilities body, or a plain error naming the first breach. */
export function checkServiceLimitsContract(body: unknown): ServiceLimitSizes {
  if (!isObject(body)) throw new Error('service-limits: kein Objekt');
  const { max_file_bytes: file, max_body_bytes: total } = body;
  if (!isSize(file)) throw new Error('service-limits: max_file_bytes fehlt oder ist ungültig');
  if (!isSize(total)) throw new Error('service-limits: max_body_bytes fehlt oder ist ungültig');
  if (file > total) throw new Error('service-limits: max_file_bytes überschreitet max_body_bytes');
  return { maxFileBytes: file, maxBodyBytes: total };
}
