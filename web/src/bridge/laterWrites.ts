// The store writes of this window that the back-end may take later (a turn, a view, a model
// title): one queue, in the order they were issued. A write refused with "retry-later" (a full or
// locked disk, an I/O error) is sent again after a growing delay for as long as the page lives,
// and the writes behind it wait: a later turn never lands before an earlier one. Closing the
// window or ending the program waits a while for a write refused this way (the back-end's side).
import { REFUSAL_RETRY_LATER, refusalCode } from './host';

export const RETRY_FIRST_MS = 1_000;
export const RETRY_MAX_MS = 10_000;

/** The pause after one that was `delay` long. */
export const nextRetryDelay = (delay: number): number => Math.min(delay * 2, RETRY_MAX_MS);

export interface LaterWriteHooks {
  /** The write was refused for now the first time: it waits and goes again. */
  waiting?: () => void;
}

let tail: Promise<unknown> = Promise.resolve();

/** Runs `write` after every write queued before it has settled; settles with its last attempt. */
export function queueLaterWrite<T>(write: () => Promise<T>, hooks: LaterWriteHooks = {}): Promise<T> {
  const result = tail.then(() => untilTaken(write, hooks));
  tail = result.catch(() => undefined);
  return result;
}

async function untilTaken<T>(write: () => Promise<T>, hooks: LaterWriteHooks): Promise<T> {
  for (let delay = RETRY_FIRST_MS, refused = false; ; delay = nextRetryDelay(delay)) {
    try {
      return await write();
    } catch (error) {
      if (refusalCode(error) !== REFUSAL_RETRY_LATER) throw error;
      if (!refused) hooks.waiting?.();
      refused = true;
    }
    await new Promise((resolve) => setTimeout(resolve, delay));
  }
}
