// Switching between the managed service and the user's own providers. Each side's slots and
// web search source are parked when the other side takes over, and come back with it.
import { DEFAULT_SETTINGS, MANAGED_PROVIDER, type AppSettings, type ModelSlot, type SlotId, type WebSearchSource } from '../../settings';

const SLOT_IDS: readonly SlotId[] = ['quick', 'deep'];
const defaultLevel = (id: SlotId) => (id === 'quick' ? 'low' : 'high');

export function switchToByok(settings: AppSettings): AppSettings {
  const { quick, deep } = settings.modelSlots;
  const parked = settings.parkedSlots.byok;
  const firstOwn = settings.providers.find((p) => p.id !== MANAGED_PROVIDER)?.id ?? '';
  const slot = (id: SlotId): ModelSlot => ({
    id,
    provider: parked[id]?.provider || firstOwn,
    model: parked[id]?.model || '',
    reasoningEffort: parked[id]?.reasoningEffort || defaultLevel(id),
  });
  const parkedSource = settings.parkedWebSearch.byok?.source;
  const source: WebSearchSource = parkedSource && parkedSource !== 'managed' ? parkedSource : 'builtin';
  return {
    ...settings,
    modelSource: 'byok',
    parkedSlots: {
      ...settings.parkedSlots,
      ruvadi: {
        quick: { model: quick.model, reasoningEffort: quick.reasoningEffort },
        deep: { model: deep.model, reasoningEffort: deep.reasoningEffort },
      },
    },
    parkedWebSearch: { ...settings.parkedWebSearch, ruvadi: { source: settings.webSearch.source } },
    modelSlots: { quick: slot('quick'), deep: slot('deep') },
    webSearch: { ...settings.webSearch, source },
  };
}

export function switchToManaged(settings: AppSettings): AppSettings {
  const parked = settings.parkedSlots.ruvadi;
  const slot = (id: SlotId): ModelSlot => ({
    id,
    provider: MANAGED_PROVIDER,
    model: parked[id]?.model || DEFAULT_SETTINGS.modelSlots[id].model,
    reasoningEffort: parked[id]?.reasoningEffort || defaultLevel(id),
  });
  const park = (s: ModelSlot) => ({ provider: s.provider, model: s.model, reasoningEffort: s.reasoningEffort });
  return {
    ...settings,
    modelSource: 'ruvadi',
    parkedSlots: {
      ...settings.parkedSlots,
      byok: { quick: park(settings.modelSlots.quick), deep: park(settings.modelSlots.deep) },
    },
    parkedWebSearch: { ...settings.parkedWebSearch, byok: { source: settings.webSearch.source } },
    modelSlots: { quick: slot('quick'), deep: slot('deep') },
    webSearch: { ...settings.webSearch, source: settings.parkedWebSearch.ruvadi?.source || 'managed' },
  };
}

export { SLOT_IDS };
