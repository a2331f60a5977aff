// Whether the managed service was lately unreachable, so the chat window can show a banner.
// The page remembers a failure for 180 s; a later failure extends that time.

export type ServiceState = 'ok' | 'service_down';

const DOWN_FOR_MS = 180_000;
// The timer fires just after the expiry, so a state read by a listener is already "ok".
const TIMER_SLACK_MS = 50;

let expiry: number | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
const listeners = new Set<(state: ServiceState) => void>();

function notify(): void {
  const state = serviceState();
  for (const listener of [...listeners]) listener(state);
}

function stopTimer(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

function startTimer(): void {
  stopTimer();
  if (expiry === null) return;
  timer = setTimeout(() => {
    timer = null;
    expiry = null;
    notify();
  }, expiry - Date.now() + TIMER_SLACK_MS);
}

export function serviceState(): ServiceState {
  if (expiry !== null && Date.now() >= expiry) expiry = null;
  return expiry === null ? 'ok' : 'service_down';
}

export function markServiceUnreachable(): void {
  const wasOk = serviceState() === 'ok';
  expiry = Date.now() + DOWN_FOR_MS;
  startTimer();
  if (wasOk) notify();
}

export function markServiceOk(): void {
  if (serviceState() === 'ok') return;
  expiry = null;
  stopTimer();
  notify();
}

export function onServiceStateChanged(listener: (state: ServiceState) => void): () => void {
  listeners.add(listener);
  // A timer cancelled with the last listener is needed again, or this one would never hear the end.
  if (timer === null && serviceState() === 'service_down') startTimer();
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) stopTimer();
  };
}
