import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setHost } from '../bridge';
import { FakeBackend } from '../fake/fakeBackend';
import { consoleMessage, installErrorForwarding } from './errorForwarding';
import { answerOutcome, isChipUsable, shortenErrorText } from './headless';
import { routeFor } from './routing';
import { scheduleDaily } from './scheduleDaily';
import { resetStorageForTests, storageGet, storageRemove, storageSet } from './storage';
import { appendStartupTiming, recordStartupTiming, resetTimingForTests, startupElapsed, type StartupSample } from './timing';

describe('routing', () => {
  it.each([
    ['?headless=fix&overlay=m1', { view: 'pill', chip: 'fix' }],
    ['?headless=translate&overlay=m1', { view: 'overlay', screenId: 'm1' }],
    ['?headless=translate', { view: 'app' }],
    ['?overlay=', { view: 'overlay', screenId: '' }],
    ['?capture=1&startup_ms=5', { view: 'app' }],
    ['', { view: 'app' }],
  ])('%s shows %j', (search, route) => {
    expect(routeFor(search)).toEqual(route);
  });
});

describe('storage wrapper', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    resetStorageForTests();
    localStorage.clear();
  });

  it('keeps consistent answers from memory when local storage throws on every access', () => {
    for (const method of ['getItem', 'setItem', 'removeItem'] as const) {
      vi.spyOn(Storage.prototype, method).mockImplementation(() => {
        throw new Error('denied');
      });
    }
    storageSet('a', '1');
    expect(storageGet('a')).toBe('1');
    storageRemove('a');
    expect(storageGet('a')).toBeNull();
  });

  it('falls back to memory when only reading fails', () => {
    storageSet('b', '2');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(storageGet('b')).toBe('2');
  });

  it('reads what another page wrote to local storage', () => {
    localStorage.setItem('c', '3');
    expect(storageGet('c')).toBe('3');
  });
});

describe('start-up timing', () => {
  const sample = (n: number): StartupSample => ({ recordedAt: `t${n}`, kind: 'text', phase: 'ready', durationMs: n });

  it('keeps the last 100 samples, oldest dropped first', () => {
    const list = Array.from({ length: 100 }, (_, i) => sample(i));
    const next = appendStartupTiming(list, sample(100));
    expect(next).toHaveLength(100);
    expect(next[0]!.durationMs).toBe(1);
    expect(next.at(-1)!.durationMs).toBe(100);
    expect(appendStartupTiming(list, sample(1), 0)).toEqual([]);
  });

  it.each([
    ['?startup_ms=0', null],
    ['?startup_ms=-5', null],
    ['', null],
    ['?startup_ms=abc', null],
    ['?startup_ms=879999', null],
    ['?startup_ms=880000', 120000],
    ['?startup_ms=999999.6', 0],
    ['?startup_ms=1000001', null],
  ])('%s counts as %s', (search, elapsed) => {
    expect(startupElapsed(search, 1_000_000)).toBe(elapsed);
  });

  it('stores each kind and phase once per page, one recording after another', async () => {
    const backend = new FakeBackend();
    setHost(backend.host('chat-1'));
    resetTimingForTests();
    window.history.replaceState(null, '', `/?startup_ms=${Date.now() - 50}`);
    recordStartupTiming('text', 'ready');
    recordStartupTiming('text', 'visible');
    await recordStartupTiming('text', 'visible');
    const saved = backend.savedStores.get('performance.json')!.startupSamples as StartupSample[];
    expect(saved.map((s) => `${s.kind}/${s.phase}`)).toEqual(['text/ready', 'text/visible']);
    expect(saved[0]!.durationMs).toBeGreaterThanOrEqual(50);
    setHost(null);
    window.history.replaceState(null, '', '/');
  });

  it('ignores a failing timing store', async () => {
    const backend = new FakeBackend();
    backend.failStore('save', 'disk full');
    setHost(backend.host('chat-1'));
    resetTimingForTests();
    window.history.replaceState(null, '', `/?startup_ms=${Date.now()}`);
    await expect(recordStartupTiming('blank', 'visible')).resolves.toBeUndefined();
    setHost(null);
    window.history.replaceState(null, '', '/');
  });
});

describe('daily schedule', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs when idle, then every 24 hours, skipping a run while the last one is still going', async () => {
    let release: () => void = () => {};
    const task = vi.fn(() => new Promise<void>((r) => (release = r)));
    const cancel = scheduleDaily(task);
    expect(task).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(0);
    expect(task).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(86_400_000);
    expect(task).toHaveBeenCalledTimes(1); // the first run has not finished
    release();
    await vi.advanceTimersByTimeAsync(86_400_000);
    expect(task).toHaveBeenCalledTimes(2);
    cancel();
    release();
    await vi.advanceTimersByTimeAsync(3 * 86_400_000);
    expect(task).toHaveBeenCalledTimes(2);
  });

  it('keeps running after a failed run and can be cancelled before it first runs', async () => {
    const failing = vi.fn(async () => {
      throw new Error('x');
    });
    scheduleDaily(failing);
    await vi.advanceTimersByTimeAsync(86_400_000);
    expect(failing).toHaveBeenCalledTimes(2);
    const never = vi.fn();
    scheduleDaily(never)();
    await vi.advanceTimersByTimeAsync(86_400_000);
    expect(never).not.toHaveBeenCalled();
  });
});

describe('error forwarding', () => {
  let remove: () => void = () => {};
  afterEach(() => remove());

  it('words console arguments', () => {
    const circular: Record<string, unknown> = {};
    circular.self = circular;
    expect(consoleMessage([new TypeError('bad'), 'text', { a: 1 }, 3, undefined, circular])).toBe(
      'TypeError: bad text {"a":1} 3 undefined [object Object]',
    );
  });

  it('forwards console output, uncaught errors and rejections with their sources', () => {
    const forward = vi.fn(async () => null);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    remove = installErrorForwarding({ forward });
    console.warn('careful', 2);
    console.error(new Error('boom'));
    window.dispatchEvent(new ErrorEvent('error', { message: 'Script error' }));
    window.dispatchEvent(new ErrorEvent('error', { error: new RangeError('r') }));
    window.dispatchEvent(new ErrorEvent('error', {}));
    const rejection = (reason: unknown) => Object.assign(new Event('unhandledrejection'), { reason });
    window.dispatchEvent(rejection(new Error('late')));
    window.dispatchEvent(rejection(undefined));
    expect(forward.mock.calls).toEqual([
      ['warn', 'careful 2'],
      ['error', 'Error: boom'],
      ['error', 'Script error'],
      ['error', 'RangeError: r'],
      ['error', ''],
      ['error', 'Unhandled rejection: Error: late'],
      ['error', 'Unhandled rejection: '],
    ]);
    remove();
    vi.restoreAllMocks();
  });

  it('never forwards the failure of a forwarding call', async () => {
    const backend = new FakeBackend();
    backend.fail('diagnostics_log_frontend', 'logger gone');
    setHost(backend.host('chat-1'));
    const rejections: unknown[] = [];
    const onRejection = (e: unknown) => rejections.push(e);
    process.on('unhandledRejection', onRejection);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    remove = installErrorForwarding();
    console.error('first');
    await new Promise((r) => setTimeout(r, 10));
    process.off('unhandledRejection', onRejection);
    expect(backend.callsOf('diagnostics_log_frontend').map((c) => c.args)).toEqual([{ source: 'error', message: 'first' }]);
    expect(rejections).toEqual([]);
    setHost(null);
    vi.restoreAllMocks();
  });

  it('does not forward what a forwarding call itself reports, and limits the rate', () => {
    let t = 0;
    const forward = vi.fn(async () => {
      console.error('inside forward');
      return null;
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    remove = installErrorForwarding({ forward, limit: 3, windowMs: 1000, now: () => t });
    for (let i = 0; i < 5; i += 1) console.error(`e${i}`);
    expect(forward).toHaveBeenCalledTimes(3);
    t = 1000;
    console.error('after');
    expect(forward.mock.calls.at(-1)).toEqual(['error', 'after']);
    vi.restoreAllMocks();
  });
});

describe('pill decisions', () => {
  const chips = [
    { id: 'fix', enabled: true, prompt: 'Fix it' },
    { id: 'explain', enabled: false, prompt: 'Explain' },
    { id: 'improve', enabled: true, prompt: '   ' },
  ];

  it.each([
    ['fix', true],
    ['explain', false],
    ['improve', false],
    ['summarize', false],
  ])('chip %s usable: %s', (id, usable) => {
    expect(isChipUsable(id, chips)).toBe(usable);
  });

  it('settles an outcome only on an assistant message and shortens long errors', () => {
    expect(answerOutcome([{ role: 'user', content: 'q' }])).toEqual({ settled: false, ok: false, content: '', errorMessage: '' });
    expect(answerOutcome([{ role: 'assistant', content: '  ' }])).toMatchObject({ settled: true, ok: false });
    const failed = answerOutcome([{ role: 'assistant', content: 'x', error: { message: ` ${'e'.repeat(181)} ` } }]);
    expect(failed.ok).toBe(false);
    expect(shortenErrorText(failed, 'fb')).toBe(`${'e'.repeat(179)}…`);
    const exact = answerOutcome([{ role: 'assistant', content: '', error: { message: 'e'.repeat(180) } }]);
    expect(shortenErrorText(exact, 'fb')).toBe('e'.repeat(180));
    expect(shortenErrorText(answerOutcome([{ role: 'assistant', content: '', error: {} }]), 'fb')).toBe('fb');
  });
});
