// Puts a FakeBackend behind the framework channel that the pages look for, so the
// built pages run unchanged in a plain browser. The test sets the window label first.
// HTTP goes through the binding `__ruvaNodeHttp` that browser/run.mjs exposes: the same
// Node transport the unit tests use, reached with Base64 bodies as the native side is.
import { bridgeErrorReply, readBridgeMessage } from '../src/fake/bridgeMessages';
import { FakeBackend } from '../src/fake/fakeBackend';
import { FakeSessionHistory, seedHistory } from '../src/fake/sessionHistory';
import { frameworkPermits, frameworkRefusal } from '../src/fake/permissions';
import { fromBase64, toBase64 } from '../src/bridge/base64';
import { type FrameworkChannel } from '../src/bridge/webviewHost';
import type { HostHttp, HttpResponseHead, Unsubscribe } from '../src/bridge/host';

type NodeHttpOp = 'start' | 'send' | 'readBody' | 'cancel' | 'cancelBody';

declare global {
  interface Window {
    __RUVA_TEST_LABEL__?: string;
    __RUVA_FAKE__?: FakeBackend;
    /** Seeds a stored history of `count` sessions behind the session commands. */
    __RUVA_FAKE_HISTORY__?: (count: number, stepMinutes?: number) => FakeSessionHistory;
    __RUVA_HISTORY__?: FakeSessionHistory;
    /** A further channel to the same fake host, for test code that brings its own webview host. */
    __RUVA_FAKE_CONNECT__?: () => FrameworkChannel;
    __ruvaNodeHttp?: (op: NodeHttpOp, arg: unknown) => Promise<unknown>;
    /** The harness's relay to the other pages of the test. */
    __ruvaRelay?: (event: string, payload: unknown) => Promise<void>;
    /** Where the relay delivers another page's event. */
    __RUVA_RELAYED__?: (event: string, payload: unknown) => void;
  }
}

const label = window.__RUVA_TEST_LABEL__ ?? 'main';
const backend = new FakeBackend();
backend.answer('platform_capabilities', { clipboardWriteOwner: 'webview', primaryModifier: 'ctrl' });
backend.answer('get_system_colors', { accent: '#0078D4', colorPrevalence: false, appsUseLightTheme: true, highContrast: false });

function nodeHttp(op: NodeHttpOp, arg: unknown): Promise<unknown> {
  const binding = window.__ruvaNodeHttp;
  if (!binding) return Promise.reject(new Error('This test has no HTTP transport.'));
  return binding(op, arg);
}

const bindingTransport: HostHttp = {
  start: async (request) => (await nodeHttp('start', { ...request, body: request.body ? toBase64(request.body) : null })) as number,
  send: async (requestId) => (await nodeHttp('send', requestId)) as HttpResponseHead,
  readBody: async (responseId) => {
    const chunk = (await nodeHttp('readBody', responseId)) as string | null;
    return chunk === null ? null : fromBase64(chunk);
  },
  cancel: async (requestId) => void (await nodeHttp('cancel', requestId)),
  cancelBody: async (responseId) => void (await nodeHttp('cancelBody', responseId)),
};
backend.useHttpTransport(bindingTransport);

// Events that travel between windows reach the other pages of the test too.
const RELAYED = new Set(['factory-reset', 'settings-changed', 'auth-session-changed']);
const emitHere = backend.emitAll.bind(backend);
backend.emitAll = (event: string, payload: unknown = null) => {
  emitHere(event, payload);
  if (RELAYED.has(event)) void window.__ruvaRelay?.(event, payload).catch(() => null);
};
window.__RUVA_RELAYED__ = emitHere;

const host = backend.host(label);
const stores = new Map<number, Awaited<ReturnType<typeof host.store.load>>>();

interface Message {
  id: number;
  cmd: string;
  args?: Record<string, unknown>;
  raw?: string;
  headers?: Record<string, string>;
}

function connect(): FrameworkChannel {
  const listening = new Map<string, Unsubscribe>();
  const channel: FrameworkChannel = {
    label,
    post(text) {
      // Refused as the back-end refuses, with its answer.
      const read = readBridgeMessage(text);
      if (!read.ok) {
        queueMicrotask(() => channel.receive?.(bridgeErrorReply(read.idJson, read.error)));
        return;
      }
      const message = JSON.parse(text) as Message;
      void answer(message, channel, listening).then(
        (result) =>
          channel.receive?.(
            JSON.stringify(
              result instanceof Uint8Array
                ? { id: message.id, ok: true, raw: toBase64(result) }
                : { id: message.id, ok: true, result: result ?? null },
            ),
          ),
        (error: unknown) =>
          channel.receive?.(JSON.stringify({ id: message.id, ok: false, error: error instanceof Error ? error.message : String(error) })),
      );
    },
  };
  return channel;
}

async function answer(message: Message, channel: FrameworkChannel, listening: Map<string, Unsubscribe>): Promise<unknown> {
  const args = message.args ?? {};
  if (message.raw !== undefined) return host.invokeRaw(message.cmd, fromBase64(message.raw), message.headers ?? {});
  if (!message.cmd.startsWith('plugin:')) return host.invoke(message.cmd, args);
  if (!frameworkPermits(label, message.cmd)) throw new Error(frameworkRefusal(label, message.cmd));
  const s = (key: string) => args[key] as string;
  const rid = () => args.rid as number;
  switch (message.cmd) {
    case 'plugin:event|listen':
      if (!listening.has(s('event'))) {
        listening.set(s('event'), await host.listen(s('event'), (payload) => channel.receive?.(JSON.stringify({ event: s('event'), payload }))));
      }
      return null;
    case 'plugin:event|unlisten':
      listening.get(s('event'))?.();
      listening.delete(s('event'));
      return null;
    case 'plugin:event|emit':
      return host.emit(s('event'), args.payload);
    case 'plugin:window|start_dragging':
      return host.window.startDragging();
    case 'plugin:window|outer_position':
      return host.window.outerPosition();
    case 'plugin:window|outer_size':
      return host.window.outerSize();
    case 'plugin:window|set_position':
      return host.window.setPosition({ x: args.x as number, y: args.y as number });
    case 'plugin:window|available_monitors':
      return host.monitors.available();
    case 'plugin:window|monitor_from_point':
      return host.monitors.fromPoint({ x: args.x as number, y: args.y as number });
    case 'plugin:window|cursor_position':
      return host.monitors.cursorPosition();
    case 'plugin:http|fetch':
      return host.http.start({
        method: s('method'),
        url: s('url'),
        headers: args.headers as [string, string][],
        body: typeof args.body === 'string' ? fromBase64(args.body) : null,
        ...(typeof args.maxRedirections === 'number' ? { maxRedirections: args.maxRedirections } : {}),
        ...(typeof args.connectTimeout === 'number' ? { connectTimeout: args.connectTimeout } : {}),
      });
    case 'plugin:http|fetch_send':
      return host.http.send(rid());
    case 'plugin:http|fetch_read_body':
      return host.http.readBody(rid());
    case 'plugin:http|fetch_cancel':
      return host.http.cancel(rid());
    case 'plugin:http|fetch_cancel_body':
      return host.http.cancelBody(rid());
    case 'plugin:updater|check': {
      const update = await host.updater.check({ timeout: args.timeout as number, headers: (args.headers ?? {}) as Record<string, string> });
      return update && { rid: backend.nextHandle(), version: update.version, currentVersion: update.currentVersion, date: update.date, body: update.body };
    }
    case 'plugin:store|load': {
      const store = await host.store.load(s('path'), args.options as { autoSave: false | number });
      const id = backend.nextHandle();
      stores.set(id, store);
      return id;
    }
    default: {
      const store = stores.get(rid());
      if (store && message.cmd === 'plugin:store|get') {
        const has = await store.has(s('key'));
        return [has ? await store.get(s('key')) : null, has];
      }
      if (store && message.cmd === 'plugin:store|set') return store.set(s('key'), args.value);
      if (store && message.cmd === 'plugin:store|has') return store.has(s('key'));
      if (store && message.cmd === 'plugin:store|save') return store.save();
      throw new Error(`${message.cmd} not allowed`);
    }
  }
}

window.__RUVA_FW__ = connect();
window.__RUVA_FAKE_CONNECT__ = connect;
window.__RUVA_FAKE__ = backend;
window.__RUVA_FAKE_HISTORY__ = (count, stepMinutes) =>
  (window.__RUVA_HISTORY__ = new FakeSessionHistory(backend, seedHistory(count, new Date(), stepMinutes)));
