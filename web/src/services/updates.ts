// The automatic update check of the chat windows: a policy per kind of version, times kept in
// local storage so a check in one window counts for all, one check at a time per page, and
// a retry that backs off after failures.
import { useEffect, useRef, useState } from 'react';
import { checkForAppUpdate, getAppMetadata, logFrontendDiagnostics, type AppUpdate } from '../bridge';
import { isBetaVersion } from '../app/chat/rules';
import { whenIdle } from '../shell/scheduleDaily';
import { storageGet, storageRemove, storageSet } from '../shell/storage';
import { classifyUpdateFailure, updateFailureLine } from './updateFailure';
import { closeAppUpdate } from './updateInstall';

export const LAST_CHECK_KEY = 'vexo.updates.last-auto-check';
export const NEXT_CHECK_KEY = 'vexo.updates.next-auto-check';
export const ATTEMPTS_KEY = 'vexo.updates.auto-check-attempts';
export const DISMISSED_VERSION_KEY = 'vexo.updates.dismissed-version';

const SECOND = 1_000;
const MINUTE = 60 * SECOND;
export const PRODUCTION_INTERVAL_MS = 24 * 60 * MINUTE;
export const BETA_INTERVAL_MS = MINUTE;
export const START_DELAY_MS = 15 * SECOND;
export const RETRY_BASE_MS = MINUTE;
export const RETRY_CAP_MS = 30 * MINUTE;
export const ACTIVITY_CHECK_GAP_MS = MINUTE;

export interface AutoUpdatePolicy {
  kind: 'production' | 'beta';
  intervalMs: number;
  startDelayMs: number;
}

export interface UpdateOffer {
  version: string;
  body: string | null;
  update: AppUpdate;
}

/** Takes an offered update: true when it keeps (or has itself closed) the handle. */
export type UpdateHandler = (offer: UpdateOffer) => boolean;

export type UpdateCheckResult = 'failed' | 'up-to-date' | 'available';

export function policyForVersion(version: string | null | undefined): AutoUpdatePolicy {
  return isBetaVersion(version)
    ? { kind: 'beta', intervalMs: BETA_INTERVAL_MS, startDelayMs: START_DELAY_MS }
    : { kind: 'production', intervalMs: PRODUCTION_INTERVAL_MS, startDelayMs: START_DELAY_MS };
}

// A build without a release key says so in `updater_enabled`: it has nothing it could install.
const installsUpdates = (meta: Record<string, unknown> | null) => meta?.updater_enabled !== false;

/** The policy of the running application's version (an unknown version is a production one);
 *  none where the build cannot install updates. */
export async function resolveAutoUpdatePolicy(): Promise<AutoUpdatePolicy | null> {
  const meta = await getAppMetadata().catch(() => null);
  if (!installsUpdates(meta)) return null;
  return policyForVersion(typeof meta?.version === 'string' ? meta.version : null);
}

/** Whether this build can install updates; null until the back-end answered. */
export function useBuildInstallsUpdates(): boolean | null {
  const [installs, setInstalls] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    void getAppMetadata()
      .catch(() => null)
      .then((meta) => live && setInstalls(installsUpdates(meta)));
    return () => {
      live = false;
    };
  }, []);
  return installs;
}

/** The wait after `failures` earlier consecutive failed checks. */
export function retryDelayMs(failures: number): number {
  if (failures >= 30) return RETRY_CAP_MS;
  return Math.min(RETRY_CAP_MS, RETRY_BASE_MS * 2 ** Math.max(0, failures));
}

function storedNumber(key: string): number | null {
  const text = storageGet(key);
  if (text === null || text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/** The stored times, read fresh each time: another window may have checked meanwhile. */
function schedule(now: number, policy: AutoUpdatePolicy): { due: boolean; nextDue: number } {
  const retry = storedNumber(NEXT_CHECK_KEY);
  if (retry !== null && retry > now) return { due: false, nextDue: retry };
  const last = storedNumber(LAST_CHECK_KEY);
  if (last === null || now - last >= policy.intervalMs) return { due: true, nextDue: now };
  return { due: false, nextDue: last + policy.intervalMs };
}

export function isUpdateCheckDue(now: number, policy: AutoUpdatePolicy): boolean {
  return schedule(now, policy).due;
}

/** How long until the timer should look again. */
export function nextCheckDelay(now: number, policy: AutoUpdatePolicy): number {
  const { due, nextDue } = schedule(now, policy);
  return due ? policy.startDelayMs : Math.max(SECOND, nextDue - now);
}

export const readDismissedUpdateVersion = (): string | null => storageGet(DISMISSED_VERSION_KEY);
export const markUpdateNoticeDismissed = (version: string): void => storageSet(DISMISSED_VERSION_KEY, version);

const warn = (message: string) => void logFrontendDiagnostics('warn', message).catch(() => null);

function storeSuccess(now: number): void {
  storageSet(LAST_CHECK_KEY, String(now));
  storageRemove(NEXT_CHECK_KEY);
  storageRemove(ATTEMPTS_KEY);
}

let runningCheck: Promise<UpdateCheckResult> | null = null;

/** Runs one check; a check already running in this page is joined instead. */
export function runAutoUpdateCheck(handler: UpdateHandler | null, now: number, _policy: AutoUpdatePolicy): Promise<UpdateCheckResult> {
  runningCheck ??= (async (): Promise<UpdateCheckResult> => {
    let update: AppUpdate | null;
    try {
      update = await checkForAppUpdate();
    } catch (error) {
      warn(updateFailureLine(classifyUpdateFailure(error)));
      const failures = Math.max(0, Math.floor(storedNumber(ATTEMPTS_KEY) ?? 0));
      storageSet(NEXT_CHECK_KEY, String(now + retryDelayMs(failures)));
      storageSet(ATTEMPTS_KEY, String(failures + 1));
      return 'failed';
    }
    if (!update) {
      storeSuccess(now);
      return 'up-to-date';
    }
    let taken = false;
    try {
      taken = handler?.({ version: update.version, body: update.body, update }) === true;
    } catch {
      warn('automatic update notification failed');
    }
    if (!taken) await closeAppUpdate(update);
    storeSuccess(now);
    return 'available';
  })().finally(() => {
    runningCheck = null;
  });
  return runningCheck;
}

let lastActivityCheck: number | null = null;

/** A check after the user's activity, at most once a minute; production versions only when due. */
export async function runActivityUpdateCheck(handler: UpdateHandler | null): Promise<UpdateCheckResult | null> {
  const now = Date.now();
  if (lastActivityCheck !== null && now - lastActivityCheck < ACTIVITY_CHECK_GAP_MS) return null;
  lastActivityCheck = now;
  const policy = await resolveAutoUpdatePolicy();
  if (!policy) return null;
  if (policy.kind === 'production' && !isUpdateCheckDue(Date.now(), policy)) return null;
  return runAutoUpdateCheck(handler, Date.now(), policy);
}

/** The timer of one chat window: first look when the page is idle, then as the stored times say. */
export function useAutoUpdateCheck(enabled: boolean, handler: UpdateHandler | null): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const plan = (policy: AutoUpdatePolicy) => {
      if (!live) return;
      timer = setTimeout(() => void fire(policy), nextCheckDelay(Date.now(), policy));
    };
    const fire = async (policy: AutoUpdatePolicy) => {
      if (!live) return;
      if (isUpdateCheckDue(Date.now(), policy)) await runAutoUpdateCheck((offer) => latest.current?.(offer) ?? false, Date.now(), policy);
      plan(policy);
    };
    const cancelIdle = whenIdle(() => void resolveAutoUpdatePolicy().then((policy) => policy && plan(policy)));
    return () => {
      live = false;
      cancelIdle();
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [enabled]);
}

export function resetUpdateChecksForTests(): void {
  runningCheck = null;
  lastActivityCheck = null;
}
