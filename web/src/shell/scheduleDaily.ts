const DAY_MS = 86_400_000;

type IdleWindow = typeof globalThis & {
  requestIdleCallback?: (callback: () => void) => number;
  cancelIdleCallback?: (handle: number) => void;
};

/** Runs the task when the page is next idle (the idle callback, else a zero-delay timer); gives a cancel function. */
export function whenIdle(task: () => void): () => void {
  const g = globalThis as IdleWindow;
  if (typeof g.requestIdleCallback === 'function') {
    const handle = g.requestIdleCallback(task);
    return () => g.cancelIdleCallback?.(handle);
  }
  const timeout = setTimeout(task, 0);
  return () => clearTimeout(timeout);
}

/** Runs the task when the page is next idle and then every 24 hours; gives a cancel function. */
export function scheduleDaily(task: () => Promise<unknown> | unknown): () => void {
  let running = false;
  let interval: ReturnType<typeof setInterval> | undefined;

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
  const cancelStart = whenIdle(() => {
    void run();
    interval = setInterval(() => void run(), DAY_MS);
  });

  return () => {
    cancelStart();
    if (interval !== undefined) clearInterval(interval);
  };
}
