// The managed service's size limits: the largest file and the largest request body it takes.
// Kept in local storage so a page knows them before its first refresh; without known limits a
// file may have 25 MiB and every body fits. The settings' file size limit follows them.
import { getSettingsState, setServiceMaxFileBytes } from '../settings/session';
import { storageGet, storageSet } from '../shell/storage';
import { checkServiceLimitsContract } from './contracts';
import { trimBaseUrl } from './providers';
import { Refreshes, refreshFailureText } from './refreshes';
import { resilientFetch } from './resilientFetch';
import { serviceBaseUrl } from './serviceBase';

export interface ServiceLimits {
  baseUrl: string;
  maxFileBytes: number;
  maxBodyBytes: number;
  fetchedAt: number;
}

export const SERVICE_LIMITS_KEY = 'ruva-di.service-limits.v1';
export const SERVICE_LIMITS_SCHEMA = 1;
export const DEFAULT_MAX_FILE_BYTES = 26_214_400;

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);

export function parseServiceLimits(baseUrl: string, body: unknown): ServiceLimits {
  return { baseUrl: (baseUrl ?? '').trim(), ...checkServiceLimitsContract(body), fetchedAt: Date.now() };
}

/** The stored record, or null unless it is whole and its sizes still pass the contract. */
function readStored(): ServiceLimits | null {
  try {
    const record: unknown = JSON.parse(storageGet(SERVICE_LIMITS_KEY) ?? 'null');
    if (!isObject(record) || record.schema !== SERVICE_LIMITS_SCHEMA || !isObject(record.limits)) return null;
    const { baseUrl, fetchedAt, maxFileBytes, maxBodyBytes } = record.limits;
    if (typeof baseUrl !== 'string' || typeof fetchedAt !== 'number' || !Number.isFinite(fetchedAt)) return null;
    const sizes = checkServiceLimitsContract({ max_file_bytes: maxFileBytes, max_body_bytes: maxBodyBytes });
    return { baseUrl, ...sizes, fetchedAt };
  } catch {
    return null;
  }
}

export interface ServiceLimitsStore {
  getServiceLimits(): ServiceLimits | null;
  serviceLimitsFor(baseUrl: string): ServiceLimits | null;
  serviceMaxFileBytes(baseUrl: string): number;
  serviceBodyLimitFor(baseUrl: string): number | null;
  serviceBodyFits(baseUrl: string, byteCount: number): boolean;
  refreshServiceLimits(baseUrl: string): Promise<ServiceLimits | null>;
  lastServiceLimitsError(): string | null;
  onServiceLimitsChanged(listener: (limits: ServiceLimits | null) => void): () => void;
}

export function createServiceLimitsStore(): ServiceLimitsStore {
  let limits: ServiceLimits | null = null;
  let storedRead = false;
  const refreshes = new Refreshes<ServiceLimits | null>();
  let lastError: string | null = null;
  const listeners = new Set<(limits: ServiceLimits | null) => void>();

  const serviceLimitsFor = (baseUrl: string): ServiceLimits | null => {
    const wanted = (baseUrl ?? '').trim();
    return limits !== null && wanted !== '' && limits.baseUrl === wanted ? limits : null;
  };

  async function refresh(baseUrl: string, superseded: () => boolean): Promise<ServiceLimits | null> {
    if (!storedRead) {
      storedRead = true;
      limits = readStored() ?? limits;
    }
    if (baseUrl === '') return limits;
    try {
      const response = await resilientFetch(`${trimBaseUrl(baseUrl)}/capabilities`, { headers: { accept: 'application/json' } }, { profile: 'metadata' });
      if (superseded()) {
        void response.body?.cancel().catch(() => {});
        return serviceLimitsFor(baseUrl);
      }
      if (!response.ok) {
        void response.body?.cancel().catch(() => {});
        lastError = `HTTP ${response.status}`;
        return serviceLimitsFor(baseUrl);
      }
      const next = parseServiceLimits(baseUrl, await response.json());
      if (superseded()) return serviceLimitsFor(baseUrl);
      limits = next;
      lastError = null;
      for (const listener of [...listeners]) listener(limits);
      try {
        storageSet(SERVICE_LIMITS_KEY, JSON.stringify({ schema: SERVICE_LIMITS_SCHEMA, limits: next }));
      } catch {
        // the page keeps them in memory
      }
      return next;
    } catch (error) {
      if (!superseded()) lastError = refreshFailureText(error);
      return serviceLimitsFor(baseUrl);
    }
  }

  return {
    getServiceLimits: () => limits,
    serviceLimitsFor,
    serviceMaxFileBytes: (baseUrl) => serviceLimitsFor(baseUrl)?.maxFileBytes ?? DEFAULT_MAX_FILE_BYTES,
    serviceBodyLimitFor: (baseUrl) => serviceLimitsFor(baseUrl)?.maxBodyBytes ?? null,
    serviceBodyFits(baseUrl, byteCount) {
      const limit = serviceLimitsFor(baseUrl)?.maxBodyBytes;
      return limit === undefined || byteCount <= limit;
    },
    refreshServiceLimits: (baseUrl) => refreshes.start(baseUrl, refresh),
    lastServiceLimitsError: () => lastError,
    onServiceLimitsChanged(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

/** The page's limit store. */
export const serviceLimitsStore: ServiceLimitsStore = createServiceLimitsStore();

/** Lets the settings' file size limit follow what the service reported for the service in use. */
export function connectServiceLimitsToSettings(store: ServiceLimitsStore = serviceLimitsStore): void {
  setServiceMaxFileBytes(() => store.serviceLimitsFor(serviceBaseUrl(getSettingsState().settings.service.baseUrl))?.maxFileBytes ?? null);
}

connectServiceLimitsToSettings();
