// Waiting for the outcome of the shortcut's capture: taken once as soon as the event subscription
// stands (so an outcome stored before the page listened is not missed) and again on every event
// for this sequence; given up after 10 s, on cancel, or when a take fails.
import { onCaptureOutcomeReady, takeCaptureOutcome } from '../../bridge';

export const CAPTURE_WAIT_MS = 10_000;

export type CaptureOutcome =
  | { kind: 'text'; text: string }
  | { kind: 'files'; paths: string[]; ticket: string }
  | { kind: 'targetBlocked'; issue?: string; fallbackStarted?: boolean }
  | { kind: 'reveal' }
  | { kind: 'error' }
  | { kind: 'overlayStarted' }
  | { kind: 'systemScreenshotStarted' };

const KINDS = new Set(['text', 'files', 'targetBlocked', 'reveal', 'error', 'overlayStarted', 'systemScreenshotStarted']);

function asOutcome(value: unknown): CaptureOutcome | null {
  if (typeof value !== 'object' || value === null) return null;
  const kind = (value as { kind?: unknown }).kind;
  if (typeof kind !== 'string' || !KINDS.has(kind)) return null;
  // The back-end writes this one key in snake case.
  const wire = value as { fallback_started?: unknown };
  if (kind === 'targetBlocked' && typeof wire.fallback_started === 'boolean') {
    return { ...(value as object), fallbackStarted: wire.fallback_started } as CaptureOutcome;
  }
  return value as CaptureOutcome;
}

export function waitForCaptureOutcome(sequence: number, signal?: AbortSignal): Promise<CaptureOutcome | null> {
  return new Promise((resolve) => {
    let done = false;
    let unsubscribe: (() => void) | null = null;
    const finish = (outcome: CaptureOutcome | null) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      signal?.removeEventListener('abort', cancel);
      unsubscribe?.();
      resolve(outcome);
    };
    const cancel = () => finish(null);
    const timer = setTimeout(cancel, CAPTURE_WAIT_MS);
    if (signal?.aborted) return finish(null);
    signal?.addEventListener('abort', cancel);
    const attempt = () => {
      if (done) return;
      takeCaptureOutcome(sequence).then(
        (value) => {
          const outcome = asOutcome(value);
          if (outcome) finish(outcome);
        },
        cancel,
      );
    };
    onCaptureOutcomeReady((seq) => {
      if (seq === sequence) attempt();
    }).then(
      (off) => {
        if (done) return off();
        unsubscribe = off;
        attempt();
      },
      cancel,
    );
  });
}
