// The Maintenance card's updates group (only where the build's channel has the updater; a build
// without a release key says it cannot install updates) and the factory reset.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactElement } from 'react';
import { checkForAppUpdate, type AppUpdate } from '../../bridge';
import { useTranslate } from '../../i18n';
import { notify } from '../../notices';
import {
  channelHasUpdater,
  closeAppUpdate,
  factoryReset,
  getAppUpdateInstallSnapshot,
  installAppUpdate,
  onAppUpdateInstallChanged,
  useBuildInstallsUpdates,
} from '../../services';
import { Card, Row, SwitchRow, useConfirmation } from './controls';
import type { SectionProps } from './sectionProps';

/** round(downloaded / total × 100), within 0..100; null while the size is unknown. */
export function downloadPercent(downloaded: number, total: number | null): number | null {
  if (total === null || !(total > 0)) return null;
  return Math.min(100, Math.max(0, Math.round((downloaded / total) * 100)));
}

/** The panel's update handle: a replaced one and the last one when the panel closes are released. */
function useUpdateHandle(): [AppUpdate | null, (next: AppUpdate | null) => void] {
  const [handle, setHandle] = useState<AppUpdate | null>(null);
  const current = useRef<AppUpdate | null>(null);
  useEffect(
    () => () => {
      if (current.current) void closeAppUpdate(current.current);
    },
    [],
  );
  const replace = (next: AppUpdate | null) => {
    if (current.current && current.current !== next) void closeAppUpdate(current.current);
    current.current = next;
    setHandle(next);
  };
  return [handle, replace];
}

export function Updates(props: SectionProps & { hasUpdater?: boolean }): ReactElement | null {
  const { settings, update, texts } = props;
  const t = useTranslate();
  const [checking, setChecking] = useState(false);
  const [handle, setHandle] = useUpdateHandle();
  const install = useSyncExternalStore(onAppUpdateInstallChanged, getAppUpdateInstallSnapshot);
  const installs = useBuildInstallsUpdates();
  if (!(props.hasUpdater ?? channelHasUpdater())) return null;
  if (installs === false) {
    return (
      <Card title={texts.updates} name="updates">
        <p className="settings-note" data-update="unavailable">
          {t('updatesUnavailable')}
        </p>
      </Card>
    );
  }

  const check = async () => {
    setChecking(true);
    try {
      const found = await checkForAppUpdate();
      setHandle(found);
      if (!found) notify({ key: 'update-check', kind: 'success', text: t('updateUpToDate') });
    } catch {
      notify({ key: 'update-check', kind: 'error', text: t('updateCheckFailed') });
    } finally {
      setChecking(false);
    }
  };
  const percent = install.phase === 'downloading' ? downloadPercent(install.downloaded, install.total) : null;

  return (
    <Card title={texts.updates} name="updates">
      <div>
        <button type="button" className="text-button" data-action="check-updates" disabled={checking || installs === null} onClick={() => void check()}>
          {checking ? t('updateChecking') : texts.checkForUpdates}
        </button>
      </div>
      {handle && install.phase !== 'downloading' && install.phase !== 'installing' ? (
        <Row label={t('updateAvailable').replace('{version}', handle.version)}>
          <button
            type="button"
            className="text-button primary"
            onClick={() => void installAppUpdate(handle).catch(() => notify({ key: 'update-install', kind: 'error', text: t('updateInstallFailed') }))}
          >
            {t('updateNow')}
          </button>
        </Row>
      ) : null}
      {install.phase === 'downloading' ? (
        <div className="settings-row" data-update="downloading">
          <span className="settings-note">
            {t('updateDownloading')}
            {percent !== null ? ` ${percent}%` : ''}
          </span>
          {percent !== null ? (
            <div className="settings-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
              <span style={{ width: `${percent}%` }} />
            </div>
          ) : null}
        </div>
      ) : null}
      {install.phase === 'installing' ? <p className="settings-note">{t('updateInstalling')}</p> : null}
      <SwitchRow
        label={t('updateAutoCheck')}
        name="auto-updates"
        checked={settings.advanced.autoCheckUpdates}
        onChange={(v) => update((s) => ({ ...s, advanced: { ...s.advanced, autoCheckUpdates: v } }))}
      />
    </Card>
  );
}

export function ResetApp(props: SectionProps): ReactElement {
  const { texts } = props;
  const t = useTranslate();
  const [ask, confirmation] = useConfirmation();
  const latest = useRef(props.settings);
  latest.current = props.settings;
  return (
    <Card title={texts.reset} name="reset">
      <Row label={texts.resetApp}>
        <button
          type="button"
          className="text-button danger"
          data-action="factory-reset"
          onClick={() =>
            ask({
              title: t('confirmFactoryResetTitle'),
              body: t('confirmFactoryResetBody'),
              action: t('confirmFactoryResetAction'),
              run: () =>
                void factoryReset(latest.current).catch(() => notify({ key: 'factory-reset', kind: 'error', text: texts.factoryResetFailed })),
            })
          }
        >
          {texts.resetAllData}
        </button>
      </Row>
      {confirmation}
    </Card>
  );
}
