// Puts a FakeBackend behind the framework channel that the pages look for, so the
// built pages run unchanged in a plain browser. The test sets the window label first.
import { FakeBackend } from '../src/fake/fakeBackend';
import { frameworkPermits, frameworkRefusal } from '../src/fake/permissions';
import { fromBase64, toBase64, type FrameworkChannel } from '../src/bridge/webviewHost';
import type { Unsubscribe } from '../src/bridge/host';

declare global {
  interface Window {
    __RUVA_TEST_LABEL__?: string;
    __RUVA_FAKE__?: FakeBackend;
  }
}

const label = window.__RUVA_TEST_LABEL__ ?? 'main';
const backend = new FakeBackend();
backend.answer('platform_capabilities', { clipboardWriteOwner: 'webview', primaryModifier: 'ctrl' });
backend.answer('get_system_colors', { accent: '#0078D4', colorPrevalence: false, appsUseLightTheme: true, highContrast: false });
const host = backend.host(label);
const stores = new Map<number, Awaited<ReturnType<typeof host.store.load>>>();
const listening = new Map<string, Unsubscribe>();

const channel: FrameworkChannel = {
  label,
  post(text) {
    const message = JSON.parse(text) as { id: number; cmd: string; args?: Record<string, unknown>; raw?: string; headers?: Record<string, string> };
    void answer(message).then(
      (result) =>
        channel.receive?.(
          JSON.stringify(result instanceof Uint8Array ? { id: message.id, ok: true, raw: toBase64(result) } : { id: message.id, ok: true, result: result ?? null }),
        ),
      (error: unknown) =>
        channel.receive?.(JSON.stringify({ id: message.id, ok: false, error: error instanceof Error ? error.message : String(error) })),
    );
  },
};

async function answer(message: { cmd: string; args?: Record<string, unknown>; raw?: string; headers?: Record<string, string> }): Promise<unknown> {
  const args = message.args ?? {};
  if (message.raw !== undefined) return host.invokeRaw(message.cmd, fromBase64(message.raw), message.headers ?? {});
  if (!message.cmd.startsWith('plugin:')) return host.invoke(message.cmd, args);
  if (!frameworkPermits(label, message.cmd)) throw new Error(frameworkRefusal(label, message.cmd));
  const s = (key: string) => args[key] as string;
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
    case 'plugin:store|load': {
      const store = await host.store.load(s('path'), args.options as { autoSave: false | number });
      const rid = backend.nextHandle();
      stores.set(rid, store);
      return rid;
    }
    default: {
      const store = stores.get(args.rid as number);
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

window.__RUVA_FW__ = channel;
window.__RUVA_FAKE__ = backend;
