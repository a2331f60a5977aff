// The Maintenance card's content: diagnostics, updates, the factory reset and, in builds that
// may point at another service, the development group.
import { useEffect, useRef, useState, type ReactElement, type ReactNode } from 'react';
import { setDiagnosticsEnabled, setDiagnosticsTrace } from '../../bridge';
import { catalogStore } from '../../engine/managedCatalog';
import { serviceBaseUrl, SERVICE_OVERRIDE_ALLOWED } from '../../engine/serviceBase';
import { serviceLimitsStore } from '../../engine/serviceLimits';
import { currentLanguage, translate } from '../../i18n';
import { dismiss, notify } from '../../notices';
import type { AppSettings, LogLevel } from '../../settings';
import { Card, Row, SwitchRow, SelectRow } from './controls';
import { groupSetter, type SectionProps } from './sectionProps';
import { panelTexts } from './texts';

const LOG_LEVELS: readonly [LogLevel, string][] = [
  ['error', 'Error'],
  ['warn', 'Warn'],
  ['info', 'Info'],
  ['debug', 'Debug'],
];

export const CATALOG_NOTICE = 'catalog-unavailable';

/** Refreshes the catalogue and the service limits; without a catalogue the notice stays with a retry. */
export async function refreshCatalogNow(settings: AppSettings): Promise<void> {
  const url = serviceBaseUrl(settings.service.baseUrl);
  const catalog = await catalogStore.refreshCatalog(url);
  await serviceLimitsStore.refreshServiceLimits(url).catch(() => {});
  if (catalog) {
    dismiss(CATALOG_NOTICE);
    return;
  }
  const last = catalogStore.lastCatalogError();
  notify(() => {
    const unavailable = String(translate('catalogUnavailable'));
    return {
      key: CATALOG_NOTICE,
      kind: 'error',
      persistent: true,
      text: last ? `${unavailable} (${last})` : unavailable,
      action: { label: panelTexts(currentLanguage()).retry, run: () => void refreshCatalogNow(settings) },
    };
  });
}

export function Maintenance(props: SectionProps & { focusDiagnostics: boolean; updates: ReactNode; reset: ReactNode; devBuild?: boolean }): ReactElement {
  const { settings, update, texts } = props;
  const dev = props.devBuild ?? SERVICE_OVERRIDE_ALLOWED;
  const diagnostics = useRef<HTMLDivElement>(null);
  const [refreshing, setRefreshing] = useState(false);
  const setDiagnostics = groupSetter(update, 'diagnostics');

  useEffect(() => {
    if (props.focusDiagnostics) diagnostics.current?.scrollIntoView?.({ block: 'center' });
  }, [props.focusDiagnostics]);

  return (
    <>
      <div ref={diagnostics} data-card="diagnostics">
        <Card title={texts.diagnostics}>
          <SwitchRow
            label={texts.sendDiagnostics}
            name="diagnostics"
            checked={settings.diagnostics.enabled}
            onChange={(enabled) => {
              void setDiagnosticsEnabled(enabled).catch(() => {});
              setDiagnostics({ enabled });
            }}
          />
          {dev ? (
            <SwitchRow
              label={texts.verboseLog}
              name="trace"
              checked={settings.diagnostics.trace}
              onChange={(trace) => {
                void setDiagnosticsTrace(trace).catch(() => {});
                setDiagnostics({ trace });
              }}
            />
          ) : null}
        </Card>
      </div>
      {props.updates}
      {props.reset}
      {dev ? (
        <Card title={texts.development} name="development">
          <SelectRow
            label={texts.logLevel}
            name="log-level"
            value={settings.advanced.logLevel}
            choices={LOG_LEVELS.map(([value, label]) => ({ value, label }))}
            onChange={(logLevel) => update((s) => ({ ...s, advanced: { ...s.advanced, logLevel } }))}
          />
          <Row label={texts.modelCatalog}>
            <button
              type="button"
              className="text-button"
              disabled={refreshing}
              onClick={() => {
                setRefreshing(true);
                void refreshCatalogNow(settings).finally(() => setRefreshing(false));
              }}
            >
              {refreshing ? texts.refreshing : texts.refreshCatalog}
            </button>
          </Row>
        </Card>
      ) : null}
    </>
  );
}
