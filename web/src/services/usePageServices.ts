// What a chat window runs of the page services: the automatic update check with its notice,
// the hints, the factory-reset follower, and the calls around a send and an answer.
import { useCallback, useEffect, useMemo, useRef } from 'react';
import { onWindowFocusChanged } from '../bridge';
import type { AppSettings } from '../settings/defaults';
import type { LoadStatus } from '../settings/settingsFile';
import { channelHasUpdater, DISTRIBUTION_CHANNEL } from './channel';
import { followFactoryReset } from './factoryReset';
import { showLegacyAppHint, showStoreMigrationNotice } from './hints';
import { recordRetentionActivity } from './retention';
import { offerTaskbarPin, recordSuccessfulQuestion } from './taskbarPin';
import { useUpdateNotifier } from './updateNotice';
import { runActivityUpdateCheck, useAutoUpdateCheck } from './updates';

export interface PageServicesInput {
  ready: boolean;
  loadStatus: LoadStatus | null;
  settings: AppSettings;
  /** false while a capture window has not finished its capture step. */
  captureHandled: boolean;
  update: (change: (settings: AppSettings) => AppSettings) => void;
}

export interface PageServices {
  /** Before every send of the window. */
  beforeSend(): void;
  /** After a new question was answered successfully. */
  answered(): void;
}

export function usePageServices({ ready, loadStatus, settings, captureHandled, update }: PageServicesInput): PageServices {
  const updatesOn = ready && channelHasUpdater() && settings.advanced.autoCheckUpdates;
  const notifier = useUpdateNotifier();
  useAutoUpdateCheck(updatesOn, notifier);
  const latest = useRef({ updatesOn, settings, notifier });
  latest.current = { updatesOn, settings, notifier };

  const activityCheck = useCallback(() => {
    if (latest.current.updatesOn) void runActivityUpdateCheck(latest.current.notifier).catch(() => null);
  }, []);

  useEffect(() => {
    let live = true;
    const offs: (() => void)[] = [];
    const keep = (p: Promise<() => void>) => p.then((off) => (live ? offs.push(off) : off()), () => null);
    void keep(followFactoryReset());
    // A page outside the program has no window to watch.
    void keep(Promise.resolve().then(() => onWindowFocusChanged((focused) => focused && activityCheck())));
    return () => {
      live = false;
      for (const off of offs.splice(0)) off();
    };
  }, [activityCheck]);

  const loaded = ready && loadStatus !== null && loadStatus !== 'error';
  const hintsAsked = useRef(false);
  useEffect(() => {
    if (!loaded || !captureHandled || hintsAsked.current) return;
    hintsAsked.current = true;
    void showLegacyAppHint(latest.current.settings, update);
    void showStoreMigrationNotice(DISTRIBUTION_CHANNEL);
  }, [loaded, captureHandled, update]);

  const answered = useCallback(() => {
    if (recordSuccessfulQuestion()) void offerTaskbarPin();
    activityCheck();
  }, [activityCheck]);
  return useMemo(() => ({ beforeSend: recordRetentionActivity, answered }), [answered]);
}
