// The one narrow interface through which the pages reach the native side. The bridge
// module is its only user; the webview host and the fake host implement it.

export type Unsubscribe = () => void;

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Rect extends Point, Size {}

/** A monitor in physical pixels. */
export interface Monitor extends Rect {
  name: string | null;
  scaleFactor: number;
  workArea: Rect;
}

export interface HttpRequest {
  method: string;
  url: string;
  headers: [string, string][];
  body: Uint8Array | null;
  maxRedirections?: number;
  connectTimeout?: number;
}

export interface HttpResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  /** Id under which the body is read. */
  responseId: number;
}

export interface HostHttp {
  /** Prepares a request and gives its id; nothing is sent yet. */
  start(request: HttpRequest): Promise<number>;
  send(requestId: number): Promise<HttpResponseHead>;
  /** The next chunk of the body, or null at its end. */
  readBody(responseId: number): Promise<Uint8Array | null>;
  cancel(requestId: number): Promise<void>;
  cancelBody(responseId: number): Promise<void>;
}

export interface StoreOptions {
  /** false, or the autosave delay in milliseconds. */
  autoSave: false | number;
}

export interface HostStore {
  get(key: string): Promise<unknown>;
  has(key: string): Promise<boolean>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  keys(): Promise<string[]>;
  save(): Promise<void>;
}

export type UpdateProgress =
  | { kind: 'started'; total: number | null }
  | { kind: 'progress'; chunkLength: number }
  | { kind: 'finished' };

export interface HostUpdate {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  downloadAndInstall(onProgress: (event: UpdateProgress) => void): Promise<void>;
  close(): Promise<void>;
}

export interface Host {
  /** The calling window's label, as the native side named it. */
  readonly label: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** A command whose request body is raw bytes, with request headers. */
  invokeRaw(command: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown>;
  /** Listens on the calling window's own target: all-window events and events to this window. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe>;
  /** Emits to every window, the sender included. */
  emit(event: string, payload?: unknown): Promise<void>;

  window: {
    startDragging(): Promise<void>;
    startResizeDragging(direction: string): Promise<void>;
    outerPosition(): Promise<Point>;
    outerSize(): Promise<Size>;
    setPosition(position: Point): Promise<void>;
    onFocusChanged(handler: (focused: boolean) => void): Promise<Unsubscribe>;
  };
  monitors: {
    available(): Promise<Monitor[]>;
    fromPoint(point: Point): Promise<Monitor | null>;
    cursorPosition(): Promise<Point>;
  };
  http: HostHttp;
  store: { load(path: string, options: StoreOptions): Promise<HostStore> };
  updater: {
    check(options: { timeout: number; headers: Record<string, string> }): Promise<HostUpdate | null>;
  };
  process: { restart(): Promise<void> };
}

/** A write the back-end could not take now but may take later (a full or locked disk, an I/O error). */
export const REFUSAL_RETRY_LATER = 'retry-later';
/** A chat write for a session deleted meanwhile. */
export const REFUSAL_SESSION_DELETED = 'session-deleted';

/** A call the back-end refused: its text, and a code where the caller acts on the kind of refusal. */
export class HostRefusal extends Error {
  constructor(
    message: string,
    readonly code?: string,
  ) {
    super(message);
    this.name = 'HostRefusal';
  }
}

/**
 * The code of a refused call; nothing for a refusal without one or for any other failure. Known by
 * its name, not its class: the host that refused may hold a copy of this module of its own.
 */
export function refusalCode(error: unknown): string | undefined {
  return error instanceof Error && error.name === 'HostRefusal' ? (error as HostRefusal).code : undefined;
}
