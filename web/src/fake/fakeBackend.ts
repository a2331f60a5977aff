// A deterministic stand-in for the native side, built from the shared command contract:
// it selects, decodes and gates every call as the back-end's dispatcher does, answers
// from scripts, records every call and holds windows, monitors, stores, HTTP and updates.
import type {
  Host,
  HostHttp,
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
} from '../bridge/host';
import { HostRefusal, REFUSAL_RETRY_LATER } from '../bridge/host';
import { toBase64 } from '../bridge/base64';
import { readBridgeMessage } from './bridgeMessages';
import { fetchAllowed, frameworkPermits, frameworkRefusal } from './permissions';
import { checkSettingsPayload } from './settingsBroadcast';
import { CONTRACT, gateAdmits, gateRefusal, type ArgType, type Contract, type ContractArg, type ContractCommand } from './contract';

export interface RecordedCall {
  label: string;
  command: string;
  args: Record<string, unknown>;
  body?: Uint8Array;
  headers?: Record<string, string>;
}

export interface CallContext {
  label: string;
  args: Record<string, unknown>;
  body?: Uint8Array;
  headers?: Record<string, string>;
  backend: FakeBackend;
}

/** A scripted answer: a value, or a function of the call; a thrown or rejected error becomes the rejection text. */
export type Answer = unknown | ((call: CallContext) => unknown);

export type StoreOp = 'load' | 'get' | 'has' | 'set' | 'delete' | 'keys' | 'save';

interface StoreFailure {
  op: StoreOp;
  error: string;
  code?: string;
  path?: string;
  remaining: number;
}

export interface FakeHttpResponse {
  status: number;
  statusText?: string;
  headers?: [string, string][];
  url?: string;
  chunks?: (Uint8Array | string)[];
}

export interface FakeUpdate {
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
  total: number | null;
  chunks: number[];
  /** The installation fails with this text after its chunks. */
  installError?: string;
}

interface FakeWindow {
  label: string;
  position: Point;
  size: Size;
  listeners: Map<string, Set<(payload: unknown) => void>>;
  focusHandlers: Set<(focused: boolean) => void>;
}

// The back-end's argument reader, text for text (contract/cases/arguments.json holds both to it).
function describe(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'sequence';
  if (typeof value === 'object') return 'map';
  if (typeof value === 'string') return `string ${JSON.stringify(value)}`;
  if (typeof value === 'number') return Number.isInteger(value) ? `integer \`${value}\`` : `floating point \`${value}\``;
  return `${typeof value} \`${String(value)}\``;
}

function oneOf(choices: string[]): string {
  return `one of ${choices.map((c) => `\`${c}\``).join(', ')}`;
}

function expectation(type: ArgType, choices: string[]): string {
  switch (type) {
    case 'string':
      return 'a string';
    case 'boolean':
      return 'a boolean';
    case 'number':
      return 'a number';
    case 'integer':
      return 'an integer';
    case 'u64':
      return 'u64';
    case 'choice':
      return oneOf(choices);
    case 'object':
      return 'a map';
    case 'array':
      return 'a sequence';
    case 'any':
      return 'any value';
  }
}

/** Nothing when `value` reads as `type`; else the reader's reason. */
function mismatch(value: unknown, type: ArgType, choices: string[]): string | null {
  const wrongType = () => `invalid type: ${describe(value)}, expected ${expectation(type, choices)}`;
  const wrongValue = () => `invalid value: ${describe(value)}, expected ${expectation(type, choices)}`;
  const integer = typeof value === 'number' && Number.isInteger(value);
  switch (type) {
    case 'any':
      return null;
    case 'boolean':
      return typeof value === 'boolean' ? null : wrongType();
    case 'string':
      return typeof value === 'string' ? null : wrongType();
    case 'number':
      return typeof value === 'number' && Number.isFinite(value) ? null : wrongType();
    case 'integer':
      return integer ? null : wrongType();
    case 'u64':
      if (!integer) return wrongType();
      return (value as number) >= 0 ? null : wrongValue();
    case 'choice':
      if (typeof value !== 'string') return wrongType();
      return choices.includes(value) ? null : `unknown variant \`${value}\`, expected ${oneOf(choices)}`;
    case 'array':
      return Array.isArray(value) ? null : wrongType();
    case 'object':
      return typeof value === 'object' && value !== null && !Array.isArray(value) ? null : wrongType();
  }
}

function argMismatch(value: unknown, arg: ContractArg): string | null {
  const choices = arg.choices ?? [];
  const reason = mismatch(value, arg.type, choices);
  if (reason !== null || arg.type !== 'array' || !arg.items) return reason;
  for (const item of value as unknown[]) {
    const itemReason = mismatch(item, arg.items, choices);
    if (itemReason !== null) return itemReason;
  }
  return null;
}

const toBytes = (chunk: Uint8Array | string) =>
  typeof chunk === 'string' ? new TextEncoder().encode(chunk) : chunk;

export class FakeBackend {
  readonly contract: Contract;
  readonly calls: RecordedCall[] = [];
  readonly windowOps: { label: string; op: string; arg?: unknown }[] = [];
  monitors: Monitor[] = [
    { name: 'primary', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1, workArea: { x: 0, y: 0, width: 1920, height: 1040 } },
  ];
  cursor: Point = { x: 100, y: 100 };
  readonly stores = new Map<string, Map<string, unknown>>();
  /** What each store file held at its last save. */
  readonly savedStores = new Map<string, Record<string, unknown>>();
  httpHandler: (request: HttpRequest) => FakeHttpResponse | Promise<FakeHttpResponse> = () => ({ status: 404 });
  readonly httpRequests: HttpRequest[] = [];
  readonly httpCancelled: { requestId?: number; responseId?: number }[] = [];
  update: FakeUpdate | null = null;
  /** The next update checks fail with this error (thrown as it is). */
  updateCheckError: unknown = null;
  /** How many update handles were released. */
  updatesClosed = 0;
  readonly updateChecks: { label: string; timeout: number; headers: Record<string, string> }[] = [];
  restarts = 0;

  private readonly commands = new Map<string, ContractCommand>();
  private readonly answers = new Map<string, Answer>();
  private readonly windows = new Map<string, FakeWindow>();
  private readonly storeFailures: StoreFailure[] = [];
  private nextId = 1;
  private readonly pendingHttp = new Map<number, HttpRequest>();
  private readonly bodies = new Map<number, Uint8Array[]>();
  private httpTransport: HostHttp | null = null;

  constructor(contract: Contract = CONTRACT) {
    this.contract = contract;
    for (const command of contract.commands) this.commands.set(command.name, command);
  }

  /** The host of a window with this label (created on first use). */
  host(label: string, geometry: Partial<Point & Size> = {}): Host {
    this.ensureWindow(label, geometry);
    this.setGeometry(label, geometry);
    return new FakeHost(this, label);
  }

  answer(command: string, answer: Answer): this {
    if (!this.commands.has(command)) throw new Error(`The contract has no command ${command}.`);
    this.answers.set(command, answer);
    return this;
  }

  /** Refuses every call of `command` with the text, and the refusal code when one is given. */
  fail(command: string, text: string, code?: string): this {
    return this.answer(command, () => {
      throw new HostRefusal(text, code);
    });
  }

  /**
   * Refuses the next `times` calls of `command` as a store that can take them later does (a
   * locked database), then answers as before.
   */
  refuseForNow(command: string, times: number, text = 'database is locked'): this {
    const before = this.answers.get(command);
    let left = times;
    return this.answer(command, (call: CallContext) => {
      if (left > 0) {
        left -= 1;
        throw new HostRefusal(text, REFUSAL_RETRY_LATER);
      }
      return typeof before === 'function' ? (before as (c: CallContext) => unknown)(call) : before;
    });
  }

  callsOf(command: string): RecordedCall[] {
    return this.calls.filter((call) => call.command === command);
  }

  windowLabels(): string[] {
    return [...this.windows.keys()];
  }

  geometry(label: string): Point & Size {
    const w = this.requireWindow(label);
    return { ...w.position, ...w.size };
  }

  setGeometry(label: string, geometry: Partial<Point & Size>): void {
    const w = this.requireWindow(label);
    w.position = { x: geometry.x ?? w.position.x, y: geometry.y ?? w.position.y };
    w.size = { width: geometry.width ?? w.size.width, height: geometry.height ?? w.size.height };
  }

  emitAll(event: string, payload: unknown = null): void {
    for (const w of this.windows.values()) this.deliver(w, event, payload);
  }

  emitTo(label: string, event: string, payload: unknown = null): void {
    const w = this.windows.get(label);
    if (w) this.deliver(w, event, payload);
  }

  setFocus(label: string, focused: boolean): void {
    for (const handler of [...this.requireWindow(label).focusHandlers]) handler(focused);
  }

  listenerCount(label: string, event: string): number {
    return this.windows.get(label)?.listeners.get(event)?.size ?? 0;
  }

  /** Makes the next `times` store operations of this kind fail with the text (and refusal code). */
  failStore(op: StoreOp, error: string, options: { path?: string; times?: number; code?: string } = {}): void {
    this.storeFailures.push({ op, error, code: options.code, path: options.path, remaining: options.times ?? Infinity });
  }

  storeFile(path: string): Map<string, unknown> {
    let store = this.stores.get(path);
    if (!store) {
      store = new Map();
      this.stores.set(path, store);
    }
    return store;
  }

  // ------------------------------------------------------------ dispatching

  async dispatch(label: string, command: string, args: unknown, raw?: { body: Uint8Array; headers: Record<string, string> }): Promise<unknown> {
    // Arguments cross the boundary as JSON text: what JSON cannot carry never arrives.
    const decoded = raw ? {} : ((JSON.parse(JSON.stringify(args ?? {})) ?? {}) as Record<string, unknown>);
    this.calls.push({
      label,
      command,
      args: decoded,
      ...(raw ? { body: raw.body.slice(), headers: { ...raw.headers } } : {}),
    });
    await Promise.resolve();

    const spec = this.commands.get(command);
    if (!spec) throw new Error(`command ${command} not found`);

    for (const arg of spec.args) {
      const prefix = `invalid args \`${arg.key}\` for command \`${command}\`: `;
      if (raw) throw new Error(`${prefix}command ${command} expected a value for key ${arg.key} but the IPC call used a bytes payload`);
      const value = decoded[arg.key];
      const absent = !(arg.key in decoded) || (arg.optional && value === null);
      if (absent) {
        if (arg.optional) continue;
        throw new Error(`${prefix}command ${command} missing required key ${arg.key}`);
      }
      const reason = argMismatch(value, arg);
      if (reason !== null) throw new Error(prefix + reason);
    }

    if (!gateAdmits(spec.gate, label, this.contract.gates)) {
      if ('neutralResult' in spec) return structuredClone(spec.neutralResult);
      throw new Error(gateRefusal(label, spec.gate, this.contract.gates));
    }

    if (this.answers.has(command)) {
      const answer = this.answers.get(command);
      const result =
        typeof answer === 'function'
          ? await (answer as (call: CallContext) => unknown)({ label, args: decoded, body: raw?.body, headers: raw?.headers, backend: this })
          : answer;
      return spec.result === 'raw' ? result : structuredClone(result);
    }
    if (command === 'emit_settings_changed') return this.broadcastSettings(decoded.payload);
    if ('neutralResult' in spec) return structuredClone(spec.neutralResult);
    if (spec.body === 'raw' && !raw) throw new Error('Raw byte body required.');
    return null;
  }

  /** What the back-end does with a window's saved settings: check them and send them to every window. */
  private broadcastSettings(payload: unknown): null {
    const check = checkSettingsPayload(payload);
    if (!check.ok) throw new Error(check.error);
    this.emitAll('settings-changed', payload);
    return null;
  }

  // ------------------------------------------------------------ used by FakeHost

  ensureWindow(label: string, geometry: Partial<Point & Size> = {}): FakeWindow {
    let w = this.windows.get(label);
    if (!w) {
      w = {
        label,
        position: { x: geometry.x ?? 100, y: geometry.y ?? 100 },
        size: { width: geometry.width ?? 420, height: geometry.height ?? 640 },
        listeners: new Map(),
        focusHandlers: new Set(),
      };
      this.windows.set(label, w);
    }
    return w;
  }

  requireWindow(label: string): FakeWindow {
    const w = this.windows.get(label);
    if (!w) throw new Error(`window not found: ${label}`);
    return w;
  }

  private deliver(w: FakeWindow, event: string, payload: unknown): void {
    for (const handler of [...(w.listeners.get(event) ?? [])]) handler(structuredClone(payload));
  }

  storeStep(op: StoreOp, path: string): void {
    const index = this.storeFailures.findIndex((f) => f.op === op && (f.path === undefined || f.path === path) && f.remaining > 0);
    if (index < 0) return;
    const failure = this.storeFailures[index]!;
    failure.remaining -= 1;
    throw new HostRefusal(failure.error, failure.code);
  }

  nextHandle(): number {
    return this.nextId++;
  }

  /**
   * Carries the requests over a real transport (e.g. to loopback servers) instead of answering
   * them from `httpHandler`; the permission and scope checks stay in front of it. null restores the script.
   */
  useHttpTransport(transport: HostHttp | null): void {
    this.httpTransport = transport;
  }

  async httpStart(request: HttpRequest): Promise<number> {
    this.httpRequests.push(request);
    if (this.httpTransport) return this.httpTransport.start(request);
    const id = this.nextHandle();
    this.pendingHttp.set(id, request);
    return id;
  }

  async httpSend(requestId: number): Promise<HttpResponseHead> {
    if (this.httpTransport) return this.httpTransport.send(requestId);
    const request = this.pendingHttp.get(requestId);
    if (!request) throw new Error('Request cancelled');
    this.pendingHttp.delete(requestId);
    const response = await this.httpHandler(request);
    const responseId = this.nextHandle();
    this.bodies.set(responseId, (response.chunks ?? []).map(toBytes));
    return {
      status: response.status,
      statusText: response.statusText ?? '',
      url: response.url ?? request.url,
      headers: response.headers ?? [],
      responseId,
    };
  }

  async httpRead(responseId: number): Promise<Uint8Array | null> {
    if (this.httpTransport) return this.httpTransport.readBody(responseId);
    const chunks = this.bodies.get(responseId);
    if (!chunks) throw new Error('Request cancelled');
    return chunks.shift() ?? null;
  }

  async httpCancel(ids: { requestId?: number; responseId?: number }): Promise<void> {
    this.httpCancelled.push(ids);
    if (this.httpTransport) {
      if (ids.requestId !== undefined) await this.httpTransport.cancel(ids.requestId);
      if (ids.responseId !== undefined) await this.httpTransport.cancelBody(ids.responseId);
      return;
    }
    if (ids.requestId !== undefined) this.pendingHttp.delete(ids.requestId);
    if (ids.responseId !== undefined) this.bodies.delete(ids.responseId);
  }
}

class FakeStore implements HostStore {
  constructor(
    private readonly backend: FakeBackend,
    private readonly path: string,
    private readonly post: (command: string, args: Record<string, unknown>) => Record<string, unknown>,
  ) {}

  private get data() {
    return this.backend.storeFile(this.path);
  }

  async get(key: string) {
    this.post('plugin:store|get', { rid: 0, key });
    this.backend.storeStep('get', this.path);
    return structuredClone(this.data.get(key));
  }

  async has(key: string) {
    this.post('plugin:store|has', { rid: 0, key });
    this.backend.storeStep('has', this.path);
    return this.data.has(key);
  }

  async set(key: string, value: unknown) {
    const read = this.post('plugin:store|set', { rid: 0, key, value });
    this.backend.storeStep('set', this.path);
    this.data.set(String(read.key), read.value);
  }

  async delete(key: string) {
    this.post('plugin:store|delete', { rid: 0, key });
    this.backend.storeStep('delete', this.path);
    return this.data.delete(key);
  }

  async keys() {
    this.backend.storeStep('keys', this.path);
    return [...this.data.keys()];
  }

  async save() {
    this.backend.storeStep('save', this.path);
    this.backend.savedStores.set(this.path, structuredClone(Object.fromEntries(this.data)));
  }
}

// Headers the back-end's HTTP client sets itself and refuses from a page, with its refusal text.
const FRAMING_HEADERS = new Set(['content-length', 'transfer-encoding', 'connection', 'upgrade', 'host', 'te', 'trailer', 'expect']);

// The framework's rule for event names, with its refusal text.
const INVALID_EVENT_NAME = 'Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.';
const isValidEventName = (event: string) => /^[A-Za-z0-9\-/:_]+$/.test(event);

export class FakeHost implements Host {
  private nextMessageId = 1;

  constructor(
    readonly backend: FakeBackend,
    readonly label: string,
  ) {}

  /**
   * Reads a call from the text a real window would post, as the back-end does: its refusal is
   * thrown, and what it answers is what the back-end works with (every lone surrogate half U+FFFD).
   */
  private post(message: Record<string, unknown>): Record<string, unknown> {
    const read = readBridgeMessage(JSON.stringify({ id: this.nextMessageId++, ...message }));
    if (!read.ok) throw new Error(read.error);
    return 'raw' in read ? read.headers : read.args;
  }

  async invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const read = this.post({ cmd: command, args });
    return this.backend.dispatch(this.label, command, read);
  }

  async invokeRaw(command: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown> {
    const read = this.post({ cmd: command, raw: toBase64(body), headers }) as Record<string, string>;
    return this.backend.dispatch(this.label, command, undefined, { body, headers: read });
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe> {
    this.permit('plugin:event|listen', { event });
    const w = this.backend.requireWindow(this.label);
    let set = w.listeners.get(event);
    if (!set) {
      set = new Set();
      w.listeners.set(event, set);
    }
    const own = (payload: unknown) => handler(payload);
    set.add(own);
    return () => void set.delete(own);
  }

  async emit(event: string, payload: unknown = null): Promise<void> {
    const read = this.permit('plugin:event|emit', { event, payload });
    if (!isValidEventName(event)) throw new Error(INVALID_EVENT_NAME);
    this.backend.emitAll(event, read.payload ?? null);
  }

  /** Framework operations are read from their message, then pass the configured permission table. */
  private permit(command: string, args: Record<string, unknown> = {}): Record<string, unknown> {
    const read = this.post({ cmd: command, args });
    if (!frameworkPermits(this.label, command)) throw new Error(frameworkRefusal(this.label, command));
    return read;
  }

  private op(op: string, arg?: unknown) {
    this.backend.windowOps.push({ label: this.label, op, ...(arg === undefined ? {} : { arg }) });
    return this.backend.requireWindow(this.label);
  }

  window = {
    startDragging: async () => {
      this.permit('plugin:window|start_dragging');
      this.op('startDragging');
    },
    startResizeDragging: async (direction: string) => {
      this.permit('plugin:window|start_resize_dragging', { direction });
      this.op('startResizeDragging', direction);
    },
    outerPosition: async () => {
      this.permit('plugin:window|outer_position');
      return { ...this.op('outerPosition').position };
    },
    outerSize: async () => {
      this.permit('plugin:window|outer_size');
      return { ...this.op('outerSize').size };
    },
    setPosition: async (position: Point) => {
      this.permit('plugin:window|set_position');
      this.op('setPosition', position).position = { ...position };
    },
    onFocusChanged: async (handler: (focused: boolean) => void): Promise<Unsubscribe> => {
      const w = this.backend.requireWindow(this.label);
      const own = (focused: boolean) => handler(focused);
      w.focusHandlers.add(own);
      return () => void w.focusHandlers.delete(own);
    },
  };

  monitors = {
    available: async () => {
      this.permit('plugin:window|available_monitors');
      return structuredClone(this.backend.monitors);
    },
    fromPoint: async (p: Point) => {
      this.permit('plugin:window|monitor_from_point');
      return structuredClone(
        this.backend.monitors.find((m) => p.x >= m.x && p.y >= m.y && p.x < m.x + m.width && p.y < m.y + m.height) ??
          null,
      );
    },
    cursorPosition: async () => {
      this.permit('plugin:window|cursor_position');
      return { ...this.backend.cursor };
    },
  };

  http = {
    start: async (request: HttpRequest) => {
      this.permit('plugin:http|fetch', {
        method: request.method,
        url: request.url,
        headers: request.headers,
        body: request.body ? toBase64(request.body) : null,
      });
      if (!fetchAllowed(request.url)) throw new Error(`url not allowed on the configured scope: ${request.url}`);
      const framing = request.headers.find(([name]) => FRAMING_HEADERS.has(name.toLowerCase()));
      if (framing) throw new Error(`error sending request: header ${framing[0]} is set by the HTTP client`);
      return this.backend.httpStart(request);
    },
    send: (requestId: number) => this.backend.httpSend(requestId),
    readBody: (responseId: number) => this.backend.httpRead(responseId),
    cancel: (requestId: number) => this.backend.httpCancel({ requestId }),
    cancelBody: (responseId: number) => this.backend.httpCancel({ responseId }),
  };

  store = {
    load: async (path: string, options: StoreOptions): Promise<HostStore> => {
      this.permit('plugin:store|load', { path, options });
      this.backend.storeStep('load', path);
      this.backend.storeFile(path);
      return new FakeStore(this.backend, path, (cmd, args) => this.post({ cmd, args }));
    },
  };

  updater = {
    check: async (options: { timeout: number; headers: Record<string, string> }): Promise<HostUpdate | null> => {
      this.permit('plugin:updater|check', { timeout: options.timeout, headers: options.headers });
      this.backend.updateChecks.push({ label: this.label, ...structuredClone(options) });
      if (this.backend.updateCheckError !== null) throw this.backend.updateCheckError;
      const update = this.backend.update;
      if (!update) return null;
      return {
        version: update.version,
        currentVersion: update.currentVersion ?? '2.1.0',
        date: update.date ?? null,
        body: update.body ?? null,
        downloadAndInstall: async (onProgress: (event: UpdateProgress) => void) => {
          onProgress({ kind: 'started', total: update.total });
          for (const chunkLength of update.chunks) onProgress({ kind: 'progress', chunkLength });
          if (update.installError !== undefined) throw new Error(update.installError);
          onProgress({ kind: 'finished' });
        },
        close: async () => {
          this.backend.updatesClosed += 1;
        },
      };
    },
  };

  process = {
    restart: async () => {
      this.permit('plugin:process|restart');
      this.backend.restarts += 1;
    },
  };
}
