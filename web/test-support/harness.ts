// What every engine test file shares: a host whose HTTP reaches the loopback servers, page
// errors forwarded to the diagnostics log as in a window, and a check at the end that no
// test key or token reached that log. Only the `Host` interface is used, so another host
// (the back-end's own HTTP facility) can stand in here unchanged.
import { setImmediate as nextTurn } from 'node:timers/promises';
import { afterAll, afterEach, beforeAll, beforeEach, expect, vi } from 'vitest';
import type { Host, HostHttp } from '../src/bridge/host';
import { setHost } from '../src/bridge/hostHolder';
import { FakeBackend } from '../src/fake/fakeBackend';
import { installErrorForwarding } from '../src/shell/errorForwarding';
import type { LoopbackServer } from './loopback';
import { NodeHttpTransport } from './nodeHttp';
import { ALL_TEST_SECRETS } from './secrets';

/** Counts what the host's HTTP is busy with, so a test can wait until a request has settled. */
export class HttpProbe {
  started = 0;
  private inFlight = 0;
  private readonly openBodies = new Set<number>();

  attach(host: Host): Host {
    const http = host.http;
    const track = <T>(promise: Promise<T>): Promise<T> => {
      this.inFlight += 1;
      return promise.finally(() => (this.inFlight -= 1));
    };
    const probed: HostHttp = {
      start: (request) => {
        this.started += 1;
        return track(http.start(request));
      },
      send: (id) =>
        track(http.send(id)).then((head) => {
          this.openBodies.add(head.responseId);
          return head;
        }),
      readBody: (id) =>
        track(http.readBody(id)).then(
          (chunk) => {
            if (chunk === null) this.openBodies.delete(id);
            return chunk;
          },
          (error: unknown) => {
            this.openBodies.delete(id);
            throw error;
          },
        ),
      cancel: (id) => track(http.cancel(id)),
      cancelBody: (id) => {
        this.openBodies.delete(id);
        return track(http.cancelBody(id));
      },
    };
    host.http = probed;
    return host;
  }

  /** Nothing in flight and every body read to its end or cancelled. */
  idle(): boolean {
    return this.inFlight === 0 && this.openBodies.size === 0;
  }
}

/** Turns the event loop (real I/O goes on, fake timers stand still) until the condition holds. */
export async function until(condition: () => boolean, what: string): Promise<void> {
  for (let turn = 0; turn < 100_000; turn += 1) {
    if (condition()) return;
    await nextTurn();
  }
  throw new Error(`still waiting for ${what}`);
}

/** Vitest's fake clock for timers and Date; the event loop's own turns stay real for the sockets. */
export function useFakeClock(): void {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });
}

export interface EngineHost {
  backend: FakeBackend;
  probe: HttpProbe;
}

/** Installs the engine suite's host for this test file; see the file comment. */
export function useEngineHost(label = 'chat-1'): EngineHost {
  const backend = new FakeBackend();
  backend.useHttpTransport(new NodeHttpTransport());
  const probe = new HttpProbe();
  let removeForwarding = () => {};
  const quiet = { error: console.error, warn: console.warn };

  beforeAll(() => {
    setHost(probe.attach(backend.host(label)));
    console.error = () => {};
    console.warn = () => {};
    removeForwarding = installErrorForwarding({ limit: Number.POSITIVE_INFINITY });
  });

  afterAll(() => {
    removeForwarding();
    console.error = quiet.error;
    console.warn = quiet.warn;
    setHost(null);
    const logged = backend.callsOf('diagnostics_log_frontend').map((call) => JSON.stringify(call.args));
    expect(logged.filter((line) => ALL_TEST_SECRETS.some((secret) => line.includes(secret)))).toEqual([]);
  });

  return { backend, probe };
}

/** A loopback server started before the file's tests and closed after them; read it inside a test. */
export function useLoopback(start: () => Promise<LoopbackServer>): () => LoopbackServer {
  let server: LoopbackServer | null = null;
  beforeAll(async () => {
    server = await start();
  });
  afterAll(async () => {
    await server?.close();
  });
  return () => server!;
}
