// Page warnings and errors also go to the back-end's diagnostics log.
import { logFrontendDiagnostics } from '../bridge';

type Forward = (source: string, message: string) => Promise<unknown>;

function describe(value: unknown): string {
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

export function consoleMessage(args: unknown[]): string {
  return args.map(describe).join(' ');
}

function reasonText(reason: unknown): string {
  if (reason === undefined || reason === null) return '';
  return reason instanceof Error ? String(reason) : describe(reason);
}

export interface ForwardingOptions {
  forward?: Forward;
  /** At most this many forwards per window of `windowMs`; the rest are dropped. */
  limit?: number;
  windowMs?: number;
  now?: () => number;
}

/**
 * Installs the forwarding and gives its removal. A forwarding call that fails is
 * swallowed here, so its rejection can never come back as a new error to forward.
 */
export function installErrorForwarding(options: ForwardingOptions = {}): () => void {
  const forward = options.forward ?? logFrontendDiagnostics;
  const limit = options.limit ?? 30;
  const windowMs = options.windowMs ?? 10_000;
  const now = options.now ?? (() => Date.now());
  let windowStart = -Infinity;
  let sent = 0;
  let inside = false;

  const send = (source: string, message: string) => {
    if (inside) return; // an error raised while forwarding is not forwarded again
    const t = now();
    if (t - windowStart >= windowMs) {
      windowStart = t;
      sent = 0;
    }
    if (sent >= limit) return;
    sent += 1;
    inside = true;
    try {
      void forward(source, message).catch(() => {});
    } catch {
      // no host, or the call could not start: drop the record
    } finally {
      inside = false;
    }
  };

  const originalWarn = console.warn;
  const originalError = console.error;
  console.warn = (...args: unknown[]) => {
    originalWarn.apply(console, args);
    send('warn', consoleMessage(args));
  };
  console.error = (...args: unknown[]) => {
    originalError.apply(console, args);
    send('error', consoleMessage(args));
  };

  const onError = (event: ErrorEvent) => {
    send('error', event.message || (event.error !== undefined && event.error !== null ? String(event.error) : ''));
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    send('error', `Unhandled rejection: ${reasonText(event.reason)}`);
  };
  // Outside a window (Node tests of page code) only the console is forwarded.
  const target = typeof window === 'undefined' ? null : window;
  target?.addEventListener('error', onError);
  target?.addEventListener('unhandledrejection', onRejection);

  return () => {
    console.warn = originalWarn;
    console.error = originalError;
    target?.removeEventListener('error', onError);
    target?.removeEventListener('unhandledrejection', onRejection);
  };
}
