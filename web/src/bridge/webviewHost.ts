// The host inside a real application window. The native side injects one object,
// `window.__RUVA_FW__`, before any page script runs:
//   { label: string, post(text: string): void }
// and the page installs `__RUVA_FW__.receive(text)` to get answers and events.
// Every message is one JSON text:
//   page -> native  {"id":n,"cmd":name,"args":{...}}
//                   {"id":n,"cmd":name,"raw":base64,"headers":{...}}       (raw request body)
//   native -> page  {"id":n,"ok":true,"result":value} | {"id":n,"ok":true,"raw":base64}
//                   {"id":n,"ok":false,"error":text[,"code":code]}
//                   {"event":name,"payload":value}
// Framework operations are commands named "plugin:" + component + "|" + command, so the
// per-window permission table applies to them like to any other call. The native side
// sends an event to this page only after "plugin:event|listen" {event} for its name.
import { fromBase64, toBase64 } from './base64';
import { HostRefusal } from './host';
import type {
  Host,
  HostStore,
  HostUpdate,
  HttpRequest,
  HttpResponseHead,
  Monitor,
  Point,
  Size,
  StoreOptions,
  Unsubscribe,
  UpdateProgress,
} from './host';

export interface FrameworkChannel {
  label: string;
  post(text: string): void;
  receive?: (text: string) => void;
}

export const FOCUS_EVENT = 'fw://focus';
export const BLUR_EVENT = 'fw://blur';
export const UPDATER_PROGRESS_EVENT = 'fw://updater-progress';


interface Pending {
  resolve(value: unknown): void;
  reject(error: Error): void;
}

export class WebviewHost implements Host {
  readonly label: string;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();

  constructor(private readonly channel: FrameworkChannel) {
    this.label = channel.label;
    channel.receive = (text) => this.receive(text);
  }

  private receive(text: string): void {
    let message: { id?: number; ok?: boolean; result?: unknown; raw?: string; error?: unknown; code?: unknown; event?: string; payload?: unknown };
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof message.event === 'string') {
      for (const handler of [...(this.handlers.get(message.event) ?? [])]) handler(message.payload ?? null);
      return;
    }
    const waiting = message.id === undefined ? undefined : this.pending.get(message.id);
    if (!waiting) return;
    this.pending.delete(message.id!);
    if (message.ok) waiting.resolve(typeof message.raw === 'string' ? fromBase64(message.raw) : (message.result ?? null));
    else
      waiting.reject(
        new HostRefusal(
          typeof message.error === 'string' ? message.error : JSON.stringify(message.error),
          typeof message.code === 'string' ? message.code : undefined,
        ),
      );
  }

  private send(message: Record<string, unknown>): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.channel.post(JSON.stringify({ id, ...message }));
      } catch (error) {
        this.pending.delete(id);
        reject(error instanceof Error ? error : new Error(String(error)));
      }
    });
  }

  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.send({ cmd: command, args });
  }

  invokeRaw(command: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown> {
    return this.send({ cmd: command, raw: toBase64(body), headers });
  }

  private plugin<T>(component: string, command: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.invoke(`plugin:${component}|${command}`, args) as Promise<T>;
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe> {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
      try {
        await this.plugin('event', 'listen', { event });
      } catch (error) {
        this.handlers.delete(event);
        throw error;
      }
    }
    const own = (payload: unknown) => handler(payload);
    set.add(own);
    return () => {
      set.delete(own);
      if (set.size === 0 && this.handlers.get(event) === set) {
        this.handlers.delete(event);
        void this.plugin('event', 'unlisten', { event }).catch(() => {});
      }
    };
  }

  async emit(event: string, payload: unknown = null): Promise<void> {
    await this.plugin('event', 'emit', { event, payload });
  }

  window = {
    startDragging: () => this.plugin<void>('window', 'start_dragging'),
    startResizeDragging: (direction: string) => this.plugin<void>('window', 'start_resize_dragging', { direction }),
    outerPosition: () => this.plugin<Point>('window', 'outer_position'),
    outerSize: () => this.plugin<Size>('window', 'outer_size'),
    setPosition: (position: Point) => this.plugin<void>('window', 'set_position', { ...position }),
    onFocusChanged: async (handler: (focused: boolean) => void): Promise<Unsubscribe> => {
      const offFocus = await this.listen(FOCUS_EVENT, () => handler(true));
      try {
        const offBlur = await this.listen(BLUR_EVENT, () => handler(false));
        return () => {
          offFocus();
          offBlur();
        };
      } catch (error) {
        offFocus();
        throw error;
      }
    },
  };

  monitors = {
    available: () => this.plugin<Monitor[]>('window', 'available_monitors'),
    fromPoint: (point: Point) => this.plugin<Monitor | null>('window', 'monitor_from_point', { ...point }),
    cursorPosition: () => this.plugin<Point>('window', 'cursor_position'),
  };

  http = {
    start: (request: HttpRequest) =>
      this.plugin<number>('http', 'fetch', {
        method: request.method,
        url: request.url,
        headers: request.headers,
        body: request.body ? toBase64(request.body) : null,
        maxRedirections: request.maxRedirections ?? null,
        connectTimeout: request.connectTimeout ?? null,
      }),
    send: (requestId: number) => this.plugin<HttpResponseHead>('http', 'fetch_send', { rid: requestId }),
    readBody: (responseId: number) => this.plugin<Uint8Array | null>('http', 'fetch_read_body', { rid: responseId }),
    cancel: (requestId: number) => this.plugin<void>('http', 'fetch_cancel', { rid: requestId }),
    cancelBody: (responseId: number) => this.plugin<void>('http', 'fetch_cancel_body', { rid: responseId }),
  };

  store = {
    load: async (path: string, options: StoreOptions): Promise<HostStore> => {
      const rid = await this.plugin<number>('store', 'load', { path, options });
      const op = <T>(command: string, args: Record<string, unknown> = {}) =>
        this.plugin<T>('store', command, { rid, ...args });
      return {
        get: async (key) => {
          const [value, exists] = await op<[unknown, boolean]>('get', { key });
          return exists ? value : undefined;
        },
        has: (key) => op<boolean>('has', { key }),
        set: (key, value) => op<void>('set', { key, value }),
        delete: (key) => op<boolean>('delete', { key }),
        keys: () => op<string[]>('keys'),
        save: () => op<void>('save'),
      };
    },
  };

  updater = {
    check: async (options: { timeout: number; headers: Record<string, string> }): Promise<HostUpdate | null> => {
      const found = await this.plugin<{
        rid: number;
        version: string;
        currentVersion: string;
        date: string | null;
        body: string | null;
      } | null>('updater', 'check', { timeout: options.timeout, headers: options.headers });
      if (!found) return null;
      const { rid } = found;
      return {
        version: found.version,
        currentVersion: found.currentVersion,
        date: found.date,
        body: found.body,
        downloadAndInstall: async (onProgress: (event: UpdateProgress) => void) => {
          const off = await this.listen(UPDATER_PROGRESS_EVENT, (payload) => {
            const p = payload as { rid: number; event: UpdateProgress };
            if (p?.rid === rid) onProgress(p.event);
          });
          try {
            await this.plugin('updater', 'download_and_install', { rid });
          } finally {
            off();
          }
        },
        close: () => this.plugin<void>('resources', 'close', { rid }),
      };
    },
  };

  process = { restart: () => this.plugin<void>('process', 'restart') };
}

declare global {
  interface Window {
    __RUVA_FW__?: FrameworkChannel;
  }
}

/** The host of this window when the native side injected its channel, else null. */
export function detectHost(): Host | null {
  const channel = typeof window === 'undefined' ? undefined : window.__RUVA_FW__;
  return channel && typeof channel.post === 'function' && typeof channel.label === 'string'
    ? new WebviewHost(channel)
    : null;
}
