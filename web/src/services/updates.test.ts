import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { usePageHost } from '../../test-support/pageHost';
import type { FakeBackend } from '../fake/fakeBackend';
import { getNotices } from '../notices/store';
import { storageGet, storageSet } from '../shell/storage';
import { classifyUpdateFailure } from './updateFailure';
import { getAppUpdateInstallSnapshot, onAppUpdateInstallChanged, resetAppUpdateInstallForTests, type AppUpdateInstallState } from './updateInstall';
import { createUpdateNotifier } from './updateNotice';
import {
  ATTEMPTS_KEY,
  LAST_CHECK_KEY,
  markUpdateNoticeDismissed,
  NEXT_CHECK_KEY,
  policyForVersion,
  resetUpdateChecksForTests,
  runActivityUpdateCheck,
  runAutoUpdateCheck,
  useAutoUpdateCheck,
} from './updates';

const MIN = 60_000;
let backend: FakeBackend;

const checks = () => backend.updateChecks.length;
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const updateNotice = () => getNotices().find((n) => n.key === 'update-auto');

const host = usePageHost();

beforeEach(() => {
  vi.setSystemTime(1_000_000_000_000);
  resetAppUpdateInstallForTests();
  resetUpdateChecksForTests();
  backend = host.backend;
  backend.answer('app_metadata', { version: '2.1.0' });
});

describe('automatic update checks', () => {
  it('checks 15 s after start, backs off from 60 s to 30 min after failures, and a success clears the retry state', async () => {
    backend.updateCheckError = new Error('error sending request for url');
    renderHook(() => useAutoUpdateCheck(true, null));
    await advance(15_000 - 1);
    expect(checks()).toBe(0);
    await advance(1);
    expect(checks()).toBe(1);
    expect(Number(storageGet(NEXT_CHECK_KEY)) - Date.now()).toBe(MIN);
    // Failures two to six wait 1, 2, 4, 8 and 16 minutes before them.
    for (const wait of [1, 2, 4, 8, 16]) {
      await advance(wait * MIN - 1);
      const before = checks();
      await advance(1);
      expect(checks()).toBe(before + 1);
    }
    expect(checks()).toBe(6);
    expect(storageGet(ATTEMPTS_KEY)).toBe('6');
    // The sixth failure: 60 s × 2^5 = 32 min, capped at 30.
    expect(Number(storageGet(NEXT_CHECK_KEY)) - Date.now()).toBe(30 * MIN);
    const warnings = backend.callsOf('diagnostics_log_frontend').map((c) => c.args);
    expect(warnings[0]).toEqual({ source: 'warn', message: 'automatic update check failed: reason=network_unreachable status=none detail=transport' });

    backend.updateCheckError = null;
    await advance(30 * MIN);
    expect(checks()).toBe(7);
    expect([storageGet(LAST_CHECK_KEY), storageGet(NEXT_CHECK_KEY), storageGet(ATTEMPTS_KEY)]).toEqual([String(Date.now()), null, null]);
    // Up to date: the next look is a day later.
    await advance(24 * 60 * MIN - 1);
    expect(checks()).toBe(7);
    await advance(1);
    expect(checks()).toBe(8);
  });

  it('checks a beta version every 60 s', async () => {
    backend.answer('app_metadata', { version: '2.2.0-beta.3' });
    renderHook(() => useAutoUpdateCheck(true, null));
    await advance(15_000);
    expect(checks()).toBe(1);
    await advance(3 * MIN);
    expect(checks()).toBe(4);
  });

  it('does not check when another window stored a success before the timer fired', async () => {
    renderHook(() => useAutoUpdateCheck(true, null));
    await advance(10_000);
    storageSet(LAST_CHECK_KEY, String(Date.now()));
    await advance(5_000);
    expect(checks()).toBe(0);
    await advance(24 * 60 * MIN);
    expect(checks()).toBe(1);
  });

  it('runs no timer while switched off', async () => {
    renderHook(() => useAutoUpdateCheck(false, null));
    await advance(60 * MIN);
    expect(checks()).toBe(0);
  });

  it('never checks in a build that cannot install updates', async () => {
    backend.answer('app_metadata', { version: '2.1.0', updater_enabled: false });
    renderHook(() => useAutoUpdateCheck(true, null));
    await advance(60 * MIN);
    expect(await runActivityUpdateCheck(null)).toBeNull();
    expect(checks()).toBe(0);
  });

  it('joins a running check, and the activity check runs at most once a minute and for production only when due', async () => {
    const policy = policyForVersion('2.1.0');
    const [a, b] = await Promise.all([runAutoUpdateCheck(null, Date.now(), policy), runAutoUpdateCheck(null, Date.now(), policy)]);
    expect([a, b, checks()]).toEqual(['up-to-date', 'up-to-date', 1]);

    expect(await runActivityUpdateCheck(null)).toBeNull(); // just checked: not due
    backend.answer('app_metadata', { version: '2.1.0b1' });
    expect(await runActivityUpdateCheck(null)).toBeNull(); // within the minute
    await advance(MIN);
    expect(await runActivityUpdateCheck(null)).toBe('up-to-date');
    expect(checks()).toBe(2);
  });
});

describe('update notice', () => {
  const offer = async (version: string, handler = createUpdateNotifier().handle) => {
    backend.update = { version, total: 100, chunks: [40, 60] };
    return runAutoUpdateCheck(handler, Date.now(), policyForVersion('2.1.0'));
  };

  it('does not announce a dismissed version again, but a newer one', async () => {
    markUpdateNoticeDismissed('2.2.0');
    const notifier = createUpdateNotifier();
    expect(await offer('2.2.0', notifier.handle)).toBe('available');
    expect(updateNotice()).toBeUndefined();
    expect(backend.updatesClosed).toBe(1);

    await offer('2.3.0', notifier.handle);
    expect(updateNotice()).toMatchObject({ kind: 'info', persistent: true, text: 'Update available: 2.3.0', action: { label: 'Update now' } });
    // The same version again while its notice stands: the new handle is released, the held one kept.
    await offer('2.3.0', notifier.handle);
    expect(backend.updatesClosed).toBe(2);
    act(() => updateNotice()!.onClose!());
    expect(storageGet('vexo.updates.dismissed-version')).toBe('2.3.0');
    expect(backend.updatesClosed).toBe(3);
  });

  it('follows the installation with its progress and shows a failed one with a retry', async () => {
    const seen: AppUpdateInstallState[] = [];
    onAppUpdateInstallChanged((s) => seen.push(s));
    const notifier = createUpdateNotifier();
    await offer('2.4.0', notifier.handle);
    backend.update!.installError = 'disk full';
    updateNotice()!.action!.run();
    await flush();
    expect(seen.map((s) => [s.phase, s.downloaded, s.total])).toEqual([
      ['downloading', 0, null],
      ['downloading', 0, 100],
      ['downloading', 40, 100],
      ['downloading', 100, 100],
      ['failed', 100, 100],
    ]);
    expect(updateNotice()).toMatchObject({ kind: 'error', text: 'The update could not be installed.', action: { label: 'Update now' } });
    expect(backend.callsOf('diagnostics_log_frontend').at(-1)!.args).toEqual({ source: 'error', message: 'app update installation failed: disk full' });

    // Retry: the progress shows on the notice until the installation hands over to the restart.
    delete backend.update!.installError;
    const progress: (number | undefined)[] = [];
    onAppUpdateInstallChanged(() => progress.push(updateNotice()?.progress));
    updateNotice()!.action!.run();
    await flush();
    expect(getAppUpdateInstallSnapshot().phase).toBe('installing');
    expect(updateNotice()).toMatchObject({ kind: 'info', progress: 1, dismissible: false, action: { loading: true } });
    expect(progress).toEqual([0, 0, 0.4, 1, 1]);
    expect(backend.restarts).toBe(1);
  });
});

describe('update failure classification', () => {
  const nested = (status: unknown, depth: number) => {
    let error: Record<string, unknown> = { message: 'outer', status };
    for (let i = 0; i < depth; i += 1) error = { message: 'wrapped', cause: error };
    return error;
  };

  it.each([
    ['a status on the error', Object.assign(new Error('boom'), { statusCode: 503 }), 'http_error', 'http_status', 503],
    ['a status text three causes deep', nested('404', 3), 'http_error', 'http_status', 404],
    ['a status in the message', new Error('HTTP status client error (403 Forbidden) for url (https://x)'), 'http_error', 'http_status', 403],
    ['"Failed to fetch" as a TypeError', new TypeError('Failed to fetch'), 'network_unreachable', 'fetch_failed', null],
    ['a time-out', new Error('operation timed out'), 'timeout', 'timeout', null],
    ['no release file', new Error('Could not fetch a valid release JSON from the remote'), 'http_error', 'release_not_found', null],
    ['signature and verification in one sentence', new Error('The signature could not pass verification'), 'signature_invalid', 'signature_verification', null],
    ['minisign data', new Error('invalid encoding in minisign data'), 'signature_invalid', 'signature_verification', null],
    ['feed shape', new Error('missing field `version` at line 3 column 7'), 'invalid_feed', 'feed_shape', null],
    ['feed decode', new Error('error decoding response body'), 'invalid_feed', 'feed_decode', null],
    ['platform missing', new Error('the platform `windows-x86_64` was not found in the response `platforms` object'), 'no_release', 'platform_missing', null],
    ['no endpoints', new Error('updater does not have any endpoints set'), 'config_error', 'endpoints_missing', null],
    ['insecure endpoint', new Error('URL must use a secure protocol'), 'config_error', 'insecure_endpoint', null],
    ['unsupported platform', new Error('Unsupported OS, expected one of linux, windows'), 'config_error', 'platform_unsupported', null],
    ['a bad URL', new Error('relative URL without a base'), 'config_error', 'url_invalid', null],
    ['builder error', new Error('builder error'), 'config_error', 'builder_error', null],
    ['transport', new Error('error sending request for url'), 'network_unreachable', 'transport', null],
    ['anything else', new Error('something odd'), 'unknown', 'unknown', null],
  ])('%s', (_name, error, reason, detail, status) => {
    expect(classifyUpdateFailure(error)).toEqual({ reason, detail, status });
  });

  it('finds no status five causes deep, and no signature failure across two sentences', () => {
    expect(classifyUpdateFailure(nested(500, 5)).reason).toBe('unknown');
    expect(classifyUpdateFailure(new Error('Signature attached. Verification skipped'))).toEqual({ reason: 'unknown', detail: 'unknown', status: null });
    expect(classifyUpdateFailure(new Error('Failed to fetch')).reason).toBe('unknown'); // not a TypeError
  });
});
