// Start-up timing samples, kept in "performance.json" for later inspection.
import { isInApplication, openStore, type HostStore } from '../bridge';

export { isPerfLogEnabled, mark, measure } from './perf';

export interface StartupSample {
  recordedAt: string;
  kind: 'text' | 'files' | 'screenshot' | 'blank' | 'empty';
  phase: 'ready' | 'visible';
  durationMs: number;
}

const MAX_ELAPSED_MS = 120_000;

export function appendStartupTiming(list: StartupSample[], sample: StartupSample, limit = 100): StartupSample[] {
  if (limit <= 0) return [];
  return [...list, sample].slice(-limit);
}

/** Milliseconds since the trigger named by `startup_ms`, or null when it does not count. */
export function startupElapsed(search: string, now: number): number | null {
  const raw = new URLSearchParams(search).get('startup_ms');
  const start = raw === null ? NaN : Number(raw);
  if (!Number.isFinite(start) || start <= 0) return null;
  const elapsed = Math.round(now - start);
  return elapsed >= 0 && elapsed <= MAX_ELAPSED_MS ? elapsed : null;
}

const recorded = new Set<string>();
let store: Promise<HostStore> | null = null;
let queue: Promise<void> = Promise.resolve();

export function recordStartupTiming(kind: StartupSample['kind'], phase: StartupSample['phase']): Promise<void> {
  if (!isInApplication()) return queue;
  const durationMs = startupElapsed(window.location.search, Date.now());
  if (durationMs === null) return queue;
  const id = `${kind}/${phase}`;
  if (recorded.has(id)) return queue;
  recorded.add(id);
  const sample: StartupSample = { recordedAt: new Date().toISOString(), kind, phase, durationMs };
  // One recording after another, so concurrent samples never overwrite each other.
  queue = queue.then(async () => {
    try {
      store ??= openStore('performance.json', { autoSave: false });
      const s = await store;
      const list = await s.get('startupSamples');
      await s.set('startupSamples', appendStartupTiming(Array.isArray(list) ? (list as StartupSample[]) : [], sample));
      await s.save();
    } catch {
      store = null;
    }
  });
  return queue;
}

export function resetTimingForTests(): void {
  recorded.clear();
  store = null;
  queue = Promise.resolve();
}
