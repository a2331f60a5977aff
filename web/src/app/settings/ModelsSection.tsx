// The Models section (own providers only): the Quick and Deep slots, web search, and the
// user's providers with their keys, connection checks and model lists.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactElement } from 'react';
import { getSearchApiKey, openExternalUrl, setSearchApiKey } from '../../bridge';
import { presetById, presetIsLocal } from '../../engine/catalog';
import { catalogStore, type ManagedCatalog } from '../../engine/managedCatalog';
import { providerKeyRequired } from '../../engine/providers';
import { serviceBaseUrl } from '../../engine/serviceBase';
import { useTranslate } from '../../i18n';
import { translate } from '../../i18n/translate';
import { dismiss, notify } from '../../notices';
import type { AppSettings, ProviderEntry, SlotId, WebSearchSource } from '../../settings';
import { whenIdle } from '../../shell/scheduleDaily';
import type { UpdateSettings } from '../panels/types';
import { AutoSaveSecret } from './AutoSaveSecret';
import { Card, Row, Segmented, SegmentedRow, SelectField, SelectRow, useConfirmation, type Choice } from './controls';
import { checkIdentity, displayModels, modelListService, ProviderModelsError, type CheckResult } from './modelList';
import {
  addablePresets,
  deleteProvider,
  isStaleList,
  ownProviders,
  saveProviderKey,
  withAddedProvider,
  withBaseUrl,
  withDiscoveredLists,
  withoutProvider,
  withProvider,
} from './providerActions';
import { levelLabel, nearestLevel, offeredLevels } from './reasoning';
import { groupSetter } from './sectionProps';
import type { PanelTexts } from './texts';

const CUSTOM_MODEL = '\u0000custom';
const SEARCH_SOURCES = ['builtin', 'exa', 'tavily', 'serper'] as const;
type SearchSource = (typeof SEARCH_SOURCES)[number];
const KEYED_SEARCH: readonly string[] = ['exa', 'tavily', 'serper'];
const SEARCH_NAMES: Record<string, string> = { exa: 'Exa', tavily: 'Tavily', serper: 'Serper' };
/** Where each search provider's own sign-up page is. */
export const SEARCH_SIGN_UP: Record<string, string> = {
  exa: 'https://dashboard.exa.ai/',
  tavily: 'https://app.tavily.com/',
  serper: 'https://serper.dev/signup',
};

interface SectionProps {
  settings: AppSettings;
  update: UpdateSettings;
  texts: PanelTexts;
}

function useCatalog(): ManagedCatalog | null {
  return useSyncExternalStore(catalogStore.onCatalogChanged, catalogStore.getCatalog);
}

/** The text a failed discovery shows for its provider. */
export function modelsFailureText(texts: PanelTexts, name: string, error: unknown): string {
  const code = error instanceof ProviderModelsError ? error.code : 'unreachable';
  switch (code) {
    case 'no_endpoint':
      return texts.modelsNoEndpoint(name);
    case 'missing_key':
      return texts.modelsMissingKey(name);
    case 'unauthorized':
      return texts.modelsUnauthorized(name);
    case 'rate_limited':
      return texts.modelsRateLimited(name);
    case 'invalid_response':
      return texts.modelsInvalidResponse(name);
    default:
      return texts.modelsUnreachable(name);
  }
}

/** A check result as the connection row words it. */
export function checkResultText(result: CheckResult): string {
  const code = result.status === 'failed' ? result.code : result.status;
  const status = result.status === 'failed' && result.httpStatus !== null ? String(result.httpStatus) : '';
  return String(translate('providerCheckResult')(code)).replace('{status}', status);
}

export function ModelsSection(props: SectionProps): ReactElement {
  const { settings, update, texts } = props;
  const catalog = useCatalog();
  const latest = useRef(settings);
  latest.current = settings;
  const round = useRef(0);
  const [checks, setChecks] = useState<Map<string, { identity: string; result: CheckResult | 'running' }>>(new Map());

  useEffect(() => whenIdle(() => void catalogStore.refreshCatalog(serviceBaseUrl(latest.current.service.baseUrl)).catch(() => {})), []);

  // A slot on a catalogue provider that is not configured yet brings that provider in.
  const slotProviders = `${settings.modelSlots.quick.provider}|${settings.modelSlots.deep.provider}`;
  useEffect(() => {
    for (const slotId of ['quick', 'deep'] as const) {
      const id = latest.current.modelSlots[slotId].provider;
      const entry = catalogStore.catalogProviders().find((p) => p.id === id);
      const added = entry ? (catalogStore.providerFromCatalog(entry) as ProviderEntry | null) : null;
      if (added && !latest.current.providers.some((p) => p.id === id)) {
        update((s) => (s.providers.some((p) => p.id === id) ? s : { ...s, providers: [...s.providers, added] }));
      }
    }
  }, [catalog, slotProviders, update]);

  const loadModels = async (providers: readonly ProviderEntry[]) => {
    const own = (round.current += 1);
    const found = new Map<string, string[]>();
    // A provider without an address (a custom one just added) has nothing to reach yet.
    const addressed = providers.filter((p) => p.baseUrl.trim() !== '');
    for (const p of providers) if (!addressed.includes(p)) dismiss(`provider-models-${p.id}`);
    await Promise.all(
      addressed.map(async (p) => {
        try {
          const lists = await modelListService.discover(p);
          found.set(p.id, lists.chat);
          dismiss(`provider-models-${p.id}`);
        } catch (error) {
          if (own === round.current) notify({ key: `provider-models-${p.id}`, kind: 'error', text: modelsFailureText(texts, p.name, error) });
        }
      }),
    );
    if (own !== round.current) return;
    const now = Date.now();
    if (withDiscoveredLists(latest.current, found, now)) update((s) => withDiscoveredLists(s, found, now) ?? s);
  };

  const providerSet = ownProviders(settings)
    .map((p) => `${p.id}\u0001${p.baseUrl}\u0001${p.keyPresent}\u0001${p.modelsCachedAt ?? ''}`)
    .join('\u0002');
  useEffect(() => {
    void loadModels(ownProviders(latest.current));
  }, [providerSet]);

  // Key saves in flight, by provider: true once the key is stored.
  const keySaves = useRef(new Map<string, Promise<boolean>>());

  const runCheck = async (p: ProviderEntry) => {
    // Pressing Check takes the focus from the key field, which saves the key typed there: the
    // check is for that key, so it waits for the save (whose success drops older results).
    const keySave = keySaves.current.get(p.id);
    const checked = keySave && (await keySave) ? { ...p, keyPresent: true } : p;
    const identity = checkIdentity(checked);
    setChecks((m) => new Map(m).set(p.id, { identity, result: 'running' }));
    const result = await modelListService.check(checked);
    setChecks((m) => (m.get(p.id)?.identity === identity ? new Map(m).set(p.id, { identity, result }) : m));
  };

  const saveKey = (p: ProviderEntry, value: string): Promise<void> => {
    const saving = saveProviderKey(p.id, value, modelListService).then(() => keySaved(p));
    const stored = saving.then(
      () => true,
      () => false,
    );
    keySaves.current.set(p.id, stored);
    void stored.then(() => {
      if (keySaves.current.get(p.id) === stored) keySaves.current.delete(p.id);
    });
    return saving;
  };

  const keySaved = (p: ProviderEntry) => {
    setChecks((m) => {
      const next = new Map(m);
      next.delete(p.id);
      return next;
    });
    update((s) => withProvider(s, p.id, (entry) => ({ ...entry, keyPresent: true })));
    void loadModels([{ ...p, keyPresent: true }]);
  };

  return (
    <>
      <SlotCard slotId="quick" {...props} catalog={catalog} />
      <SlotCard slotId="deep" {...props} catalog={catalog} />
      <WebSearchCard {...props} />
      <ProvidersCard {...props} checks={checks} onCheck={(p) => void runCheck(p)} saveKey={saveKey} />
    </>
  );
}

function SlotCard(props: SectionProps & { slotId: SlotId; catalog: ManagedCatalog | null }): ReactElement {
  const { settings, update, texts, slotId } = props;
  const slot = settings.modelSlots[slotId];
  const [customChosen, setCustomChosen] = useState(false);
  const setSlot = (change: Partial<AppSettings['modelSlots']['quick']>) =>
    update((s) => ({ ...s, modelSlots: { ...s.modelSlots, [slotId]: { ...s.modelSlots[slotId], ...change } } }));

  const providerChoices = useMemo(() => {
    const seen = new Set<string>();
    const choices: Choice<string>[] = [];
    const add = (id: string, name: string) => {
      if (seen.has(id)) return;
      seen.add(id);
      choices.push({ value: id, label: name });
    };
    for (const p of catalogStore.catalogProviders()) if (p.kind !== 'managed') add(p.id, p.name);
    for (const p of ownProviders(settings)) add(p.id, p.name);
    if (!seen.has(slot.provider)) choices.unshift({ value: slot.provider, label: slot.provider === '' ? '—' : slot.provider });
    return choices;
  }, [props.catalog, settings.providers, slot.provider]);

  const provider = settings.providers.find((p) => p.id === slot.provider);
  const models = useMemo(() => displayModels(provider?.cachedModels ?? []), [provider?.cachedModels]);
  const showCustom = customChosen || (slot.model !== '' && !models.includes(slot.model)) || (slot.model === '' && models.length === 0);
  const levels = offeredLevels(catalogStore.catalogModelById(slot.model));
  const level = nearestLevel(slot.reasoningEffort, levels);

  useEffect(() => {
    if (level !== null && level !== slot.reasoningEffort) setSlot({ reasoningEffort: level });
  }, [level, slot.reasoningEffort]);

  const modelChoices: Choice<string>[] = [
    { value: '', label: texts.selectModel },
    ...models.map((id) => ({ value: id, label: id })),
    { value: CUSTOM_MODEL, label: texts.customModelIdOption },
  ];
  const stale = provider !== undefined && provider.cachedModels.length > 0 && isStaleList(provider, Date.now());
  const title = slotId === 'quick' ? 'Quick' : 'Deep';

  return (
    <Card title={title} name={`slot-${slotId}`}>
      <Row label={texts.provider}>
        <SelectField
          label={`${title} ${texts.provider}`}
          name={`${slotId}-provider`}
          value={slot.provider}
          choices={providerChoices}
          onChange={(id) => {
            setCustomChosen(false);
            setSlot({ provider: id, model: '' });
          }}
        />
      </Row>
      <Row label={texts.model} note={stale ? texts.staleModelList : undefined}>
        <SelectField
          label={`${title} ${texts.model}`}
          name={`${slotId}-model`}
          value={showCustom ? CUSTOM_MODEL : slot.model}
          choices={modelChoices}
          onChange={(value) => {
            if (value === CUSTOM_MODEL) {
              setCustomChosen(true);
              return;
            }
            setCustomChosen(false);
            setSlot({ model: value });
          }}
        />
      </Row>
      {showCustom ? (
        <Row label={texts.customModelId}>
          <input
            className="settings-input"
            aria-label={`${title} ${texts.customModelId}`}
            data-input={`${slotId}-custom-model`}
            value={slot.model}
            onChange={(e) => setSlot({ model: e.target.value })}
          />
        </Row>
      ) : null}
      {levels.length > 0 ? (
        <Row label={texts.reasoning}>
          <Segmented
            label={`${title} ${texts.reasoning}`}
            name={`${slotId}-reasoning`}
            value={level ?? slot.reasoningEffort}
            choices={levels.map((l) => ({ value: l, label: levelLabel(l) }))}
            onChange={(value) => setSlot({ reasoningEffort: value })}
          />
        </Row>
      ) : null}
    </Card>
  );
}

const shownSource = (source: WebSearchSource): SearchSource => (source === 'managed' || source === 'off' ? 'builtin' : source);

function WebSearchCard(props: SectionProps): ReactElement {
  const { settings, update, texts } = props;
  const search = settings.webSearch;
  const source = shownSource(search.source);
  const availability = !search.enabled ? 'off' : search.disableForFast ? 'deep' : 'all';
  const [results, setResults] = useState(String(search.resultsPerQuery));
  useEffect(() => setResults(String(search.resultsPerQuery)), [search.resultsPerQuery]);
  const setSearch = groupSetter(update, 'webSearch');

  const chooseSource = (next: SearchSource) => {
    update((s) => {
      const { managedProvider: _dropped, ...rest } = s.webSearch as AppSettings['webSearch'] & { managedProvider?: unknown };
      return { ...s, webSearch: { ...rest, source: next, keyPresent: false } };
    });
    if (!KEYED_SEARCH.includes(next)) return;
    getSearchApiKey(next).then(
      (key) => {
        if (key && key.trim() !== '') update((s) => (s.webSearch.source === next ? { ...s, webSearch: { ...s.webSearch, keyPresent: true } } : s));
      },
      () => {},
    );
  };

  return (
    <Card title={texts.webSearch} name="web-search">
      <SegmentedRow
        label={texts.availability}
        name="search-availability"
        value={availability}
        choices={[
          { value: 'off', label: texts.off },
          { value: 'deep', label: texts.deepOnly },
          { value: 'all', label: texts.all },
        ]}
        onChange={(value) =>
          setSearch(value === 'off' ? { enabled: false } : { enabled: true, disableForFast: value === 'deep', source })
        }
      />
      <SelectRow
        label={texts.searchProvider}
        name="search-provider"
        value={source}
        choices={SEARCH_SOURCES.map((id) => ({ value: id, label: id === 'builtin' ? texts.builtIn : SEARCH_NAMES[id]! }))}
        onChange={chooseSource}
      />
      {KEYED_SEARCH.includes(source) ? (
        <>
          <Row label={texts.searchApiKey}>
            <AutoSaveSecret
              key={source}
              label={texts.searchApiKey}
              name="search-key"
              placeholder={texts.apiKey}
              stored={search.keyPresent}
              texts={texts}
              noticeKey={`search-api-key-${source}`}
              save={async (value) => {
                await setSearchApiKey(source, value);
                setSearch({ keyPresent: true });
              }}
            />
            <button type="button" className="text-button" onClick={() => void openExternalUrl(SEARCH_SIGN_UP[source]!).catch(() => {})}>
              {texts.signUp}
            </button>
          </Row>
          <Row label={texts.resultsPerQuery}>
            <input
              type="number"
              min={1}
              max={10}
              className="settings-input number"
              aria-label={texts.resultsPerQuery}
              data-input="results-per-query"
              value={results}
              onChange={(e) => {
                setResults(e.target.value);
                const n = Number(e.target.value);
                if (e.target.value.trim() !== '' && Number.isInteger(n) && n >= 1 && n <= 10) setSearch({ resultsPerQuery: n });
              }}
              onBlur={() => setResults(String(search.resultsPerQuery))}
            />
          </Row>
        </>
      ) : null}
    </Card>
  );
}

function ProvidersCard(
  props: SectionProps & {
    checks: ReadonlyMap<string, { identity: string; result: CheckResult | 'running' }>;
    onCheck(p: ProviderEntry): void;
    saveKey(p: ProviderEntry, value: string): Promise<void>;
  },
): ReactElement {
  const { settings, update, texts } = props;
  const t = useTranslate();
  const addable = addablePresets(settings.providers);
  const [chosen, setChosen] = useState(addable[0] ?? 'custom');
  const preset = addable.includes(chosen) ? chosen : (addable[0] ?? 'custom');
  const [deleteFailures, setDeleteFailures] = useState<Map<string, string>>(new Map());
  const [ask, confirmation] = useConfirmation();

  const remove = async (p: ProviderEntry) => {
    try {
      await deleteProvider(p.id, modelListService);
    } catch (error) {
      const text = error instanceof Error && error.message ? error.message : t('providerKeyDeleteFailed');
      setDeleteFailures((m) => new Map(m).set(p.id, text));
      notify({ key: `provider-delete-${p.id}`, kind: 'error', text });
      return;
    }
    setDeleteFailures((m) => {
      const next = new Map(m);
      next.delete(p.id);
      return next;
    });
    update((s) => withoutProvider(s, p.id));
  };

  return (
    <Card title={texts.customProviders} name="providers">
      <Row label={texts.addProvider}>
        <SelectField
          label={texts.addProvider}
          name="add-provider"
          value={preset}
          choices={addable.map((id) => ({ value: id, label: presetById(id).name }))}
          onChange={setChosen}
        />
        <button type="button" className="text-button" data-action="add-provider" onClick={() => update((s) => withAddedProvider(s, preset))}>
          {texts.add}
        </button>
      </Row>
      {ownProviders(settings).map((p) => {
        const check = props.checks.get(p.id);
        const shown = check && check.identity === checkIdentity(p) ? check.result : null;
        const keyOptional = presetIsLocal(p.preset) || !providerKeyRequired(p.preset, p.baseUrl);
        return (
          <div className="settings-provider" key={p.id} data-provider={p.id}>
            <div className="settings-provider-head">
              <strong>{p.name}</strong>
              <button
                type="button"
                className="text-button"
                aria-label={String(t('providerDeleteLabel')(p.name))}
                onClick={() =>
                  ask({
                    title: String(t('confirmProviderDeleteTitle')(p.name)),
                    body: t('confirmProviderDeleteBody'),
                    action: t('confirmActionDelete'),
                    run: () => void remove(p),
                  })
                }
              >
                {t('providerDelete')}
              </button>
            </div>
            {p.preset === 'custom' ? (
              <>
                <Row label={texts.name}>
                  <input
                    className="settings-input"
                    aria-label={texts.name}
                    data-input="provider-name"
                    value={p.name}
                    onChange={(e) => update((s) => withProvider(s, p.id, (entry) => ({ ...entry, name: e.target.value })))}
                  />
                </Row>
                <Row label={texts.baseUrl}>
                  <input
                    className="settings-input"
                    aria-label={texts.baseUrl}
                    data-input="provider-base-url"
                    value={p.baseUrl}
                    onChange={(e) => update((s) => withBaseUrl(s, p.id, e.target.value))}
                  />
                </Row>
              </>
            ) : null}
            <Row label={String(t('providerApiKeyLabel')(p.name))}>
              <AutoSaveSecret
                label={String(t('providerApiKeyLabel')(p.name))}
                name="provider-key"
                placeholder={keyOptional ? texts.noApiKeyNeeded : texts.apiKey}
                stored={p.keyPresent}
                texts={texts}
                noticeKey={`provider-api-key-${p.id}`}
                save={(value) => props.saveKey(p, value)}
              />
            </Row>
            <Row label={t('providerConnection')} name="connection">
              <button type="button" className="text-button" data-action="check" disabled={shown === 'running'} onClick={() => props.onCheck(p)}>
                {shown && shown !== 'running' ? t('providerRecheck') : t('providerCheck')}
              </button>
              {shown && shown !== 'running' ? (
                <span
                  className="settings-check"
                  data-check={shown.status}
                  title={shown.status === 'ok' ? checkResultText(shown) : undefined}
                >
                  {shown.status === 'ok' ? t('providerCheckOk') : checkResultText(shown)}
                </span>
              ) : null}
            </Row>
            {deleteFailures.has(p.id) ? <p className="settings-note danger">{deleteFailures.get(p.id)}</p> : null}
          </div>
        );
      })}
      {confirmation}
    </Card>
  );
}
