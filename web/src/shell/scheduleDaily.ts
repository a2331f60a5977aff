const DAY_MS = 86_400_000;

type IdleWindow = typeof globalThis & {
  requestIdleCallback?: (callback: () => void) => number;
  cancelIdleCallback?: (handle: number) => void;
};

/** Runs the task when the page is next idle and then every 24 hours; gives a cancel function. */
export function scheduleDaily(task: () => Promise<unknown> | unknown): () => void {
  const g = globalThis as IdleWindow;
  let running = false;
  let interval: ReturnType<typeof setInterval> | undefined;
  let idleHandle: number | undefined;
  let timeout: ReturnType<typeof setTimeout> | undefined;

  const run = async () => {
    if (running) return; // the previous run has not finished
    running = true;
    try {
      await task();
    } catch {
      // a failed run waits for the next day
    } finally {
      running = false;
    }
  };
  const start = () => {
    idleHandle = undefined;
    timeout = undefined;
    void run();
    interval = setInterval(() => void run(), DAY_MS);
  };

  if (typeof g.requestIdleCallback === 'function') idleHandle = g.requestIdleCallback(start);
  else timeout = setTimeout(start, 0);

  return () => {
    if (idleHandle !== undefined) g.cancelIdleCallback?.(idleHandle);
    if (timeout !== undefined) clearTimeout(timeout);
    if (interval !== undefined) clearInterval(interval);
  };
}
