// The page's one host and the two helpers every bridge area calls through. It imports
// nothing of the bridge, so any bridge module can depend on it without a cycle.
import type { Host, Unsubscribe } from './host';

let host: Host | null = null;
const hostChangeListeners = new Set<() => void>();

export function setHost(next: Host | null): void {
  host = next;
  for (const listener of hostChangeListeners) listener();
}

export function getHost(): Host {
  if (!host) throw new Error('The application host is not available.');
  return host;
}

/** True inside an application window, where a host was found at start. */
export function isInApplication(): boolean {
  return host !== null;
}

/** State a bridge area keeps per host registers here to be dropped when the host changes. */
export function onHostChange(listener: () => void): void {
  hostChangeListeners.add(listener);
}

/** A command call; without a host it fails like any other call, as a rejected promise. */
export function call<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return getHost().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export async function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  return getHost().listen(event, (payload) => handler(payload as T));
}
