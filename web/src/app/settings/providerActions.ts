// What the Models section does to the user's providers: adding one, saving its key (verified
// by reading it back), deleting it with its key, and taking in a model discovery's lists.
import { deleteProviderApiKey, getProviderApiKey, setProviderApiKey } from '../../bridge/credentials';
import { presetById, presets } from '../../engine/catalog';
import { MANAGED_PROVIDER, type AppSettings, type ProviderEntry } from '../../settings';
import { MODEL_CACHE_MS, type ModelListService } from './modelList';

export const READ_BACK_MISMATCH = 'provider key read-back mismatch';

/** The presets the add row offers: those offered for chat and not configured yet, and custom always. */
export function addablePresets(providers: readonly ProviderEntry[]): string[] {
  const configured = new Set(providers.map((p) => p.preset));
  return presets.filter((p) => p.showInKi && p.chat && (p.id === 'custom' || !configured.has(p.id))).map((p) => p.id);
}

export function withAddedProvider(settings: AppSettings, presetId: string, id: string = crypto.randomUUID()): AppSettings {
  if (presetId !== 'custom' && settings.providers.some((p) => p.preset === presetId)) return settings;
  const preset = presetById(presetId);
  const entry: ProviderEntry = { id, preset: presetId, name: preset.name, baseUrl: preset.baseUrl, enabled: true, keyPresent: false, cachedModels: [] };
  return { ...settings, providers: [...settings.providers, entry] };
}

export function withProvider(settings: AppSettings, id: string, change: (p: ProviderEntry) => ProviderEntry): AppSettings {
  return { ...settings, providers: settings.providers.map((p) => (p.id === id ? change(p) : p)) };
}

/** A new base URL: the cached model list belonged to the old address. */
export function withBaseUrl(settings: AppSettings, id: string, baseUrl: string): AppSettings {
  return withProvider(settings, id, (p) => {
    const { modelsCachedAt: _dropped, ...rest } = p;
    return { ...rest, baseUrl, cachedModels: [] } as ProviderEntry;
  });
}

/** Saves the key and reads it back; the caller sets keyPresent only after this resolved. */
export async function saveProviderKey(providerId: string, value: string, models: ModelListService): Promise<void> {
  await setProviderApiKey(providerId, value);
  const stored = await getProviderApiKey(providerId);
  if (stored !== value) throw new Error(READ_BACK_MISMATCH);
  models.invalidate(providerId);
}

export function withoutProvider(settings: AppSettings, id: string): AppSettings {
  const clear = (slot: AppSettings['modelSlots']['quick']) => (slot.provider === id ? { ...slot, provider: '', model: '' } : slot);
  return {
    ...settings,
    providers: settings.providers.filter((p) => p.id !== id),
    modelSlots: { quick: clear(settings.modelSlots.quick), deep: clear(settings.modelSlots.deep) },
  };
}

/** Deletes the stored key first: a provider whose key stays behind is kept. */
export async function deleteProvider(id: string, models: ModelListService): Promise<void> {
  await deleteProviderApiKey(id);
  models.invalidate(id);
}

const cachedAt = (p: ProviderEntry): number | null => {
  const value = typeof p.modelsCachedAt === 'string' ? Date.parse(p.modelsCachedAt) : p.modelsCachedAt;
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
};

/** The provider's stored list is missing its time stamp or older than the cache. */
export function isStaleList(p: ProviderEntry, now: number): boolean {
  const at = cachedAt(p);
  return at === null || now - at > MODEL_CACHE_MS;
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((id, i) => id === b[i]);

/**
 * The settings after a round of discoveries, or null when nothing needs saving: only when some
 * discovered provider's stored list is stale or differs are the discovered lists stored.
 */
export function withDiscoveredLists(settings: AppSettings, found: ReadonlyMap<string, string[]>, now: number): AppSettings | null {
  if (found.size === 0) return null;
  const changed = settings.providers.some((p) => {
    const chat = found.get(p.id);
    return chat !== undefined && (isStaleList(p, now) || !sameList(chat, p.cachedModels));
  });
  if (!changed) return null;
  return {
    ...settings,
    providers: settings.providers.map((p) => {
      const chat = found.get(p.id);
      return chat === undefined ? p : { ...p, enabled: true, cachedModels: chat, modelsCachedAt: now };
    }),
  };
}

export const ownProviders = (settings: AppSettings) => settings.providers.filter((p) => p.id !== MANAGED_PROVIDER);
