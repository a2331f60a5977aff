// Scripted HTTP servers on 127.0.0.1 for the engine's tests. A reply is a status, headers and
// body pieces written one by one; a gate holds the head or the body until the test releases it,
// so a stall never depends on a timed sleep. Every request is recorded with whether the client
// closed the connection before the reply was complete.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { setImmediate as nextTurn } from 'node:timers/promises';

export interface Gate {
  readonly kind: 'gate';
  readonly released: Promise<void>;
  release(): void;
}

export function gate(): Gate {
  let release = () => {};
  const released = new Promise<void>((resolve) => {
    release = resolve;
  });
  return { kind: 'gate', released, release };
}

/** A body piece that drops the connection at this point of the reply. */
export const CLOSE = Object.freeze({ kind: 'close' as const });

export type Piece = string | Uint8Array | Gate | typeof CLOSE;

export interface Reply {
  status: number;
  statusText?: string;
  headers?: Record<string, string>;
  /** Pieces are written separately, each as its own chunk; a plain text or byte body goes out whole. */
  body?: Piece[] | string | Uint8Array;
  /** The head waits for this gate. */
  holdHead?: Gate;
}

export interface RecordedRequest {
  method: string;
  /** Path and query as requested. */
  path: string;
  /** The path below the server's base path, without the query. */
  route: string;
  headers: http.IncomingHttpHeaders;
  body: Buffer;
  text(): string;
  json<T = unknown>(): T;
  /** The client closed the connection before the reply was complete. */
  clientClosed: boolean;
  /** The whole reply was written. */
  finished: boolean;
}

export type Handler = (request: RecordedRequest) => Reply | Promise<Reply>;

const encoder = new TextEncoder();
const bytesOf = (piece: string | Uint8Array) => (typeof piece === 'string' ? encoder.encode(piece) : piece);

export function json(status: number, value: unknown, headers: Record<string, string> = {}): Reply {
  return { status, headers: { 'content-type': 'application/json', ...headers }, body: JSON.stringify(value) };
}

export function redirect(status: number, location: string): Reply {
  return { status, headers: { location }, body: '' };
}

/** Server-sent events: one "data:" line per event (objects as JSON, texts as written), then "[DONE]". */
export function sse(events: unknown[], options: { done?: boolean; eol?: '\n' | '\r\n' } = {}): string {
  const eol = options.eol ?? '\n';
  const lines = events.map((e) => `data: ${typeof e === 'string' ? e : JSON.stringify(e)}${eol}${eol}`);
  if (options.done ?? true) lines.push(`data: [DONE]${eol}${eol}`);
  return lines.join('');
}

/** The UTF-8 bytes of a text cut at the given byte offsets, e.g. inside a multi-byte character. */
export function piecesAt(text: string, offsets: number[]): Uint8Array[] {
  const bytes = encoder.encode(text);
  const cuts = [0, ...offsets, bytes.length];
  return cuts.slice(1).map((end, i) => bytes.slice(cuts[i], end));
}

/** The byte offset of the first occurrence of `search` in the UTF-8 form of `text`, plus `delta`. */
export function byteOffset(text: string, search: string, delta = 0): number {
  const at = text.indexOf(search);
  if (at < 0) throw new Error(`"${search}" is not in the text`);
  return encoder.encode(text.slice(0, at)).length + delta;
}

export function streamReply(body: Piece[] | string, headers: Record<string, string> = {}): Reply {
  return {
    status: 200,
    headers: { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', ...headers },
    body: typeof body === 'string' ? [body] : body,
  };
}

export class LoopbackServer {
  readonly requests: RecordedRequest[] = [];
  private readonly routes = new Map<string, Handler>();
  private readonly queued = new Map<string, (Reply | Handler)[]>();

  constructor(
    private readonly server: http.Server,
    readonly basePath: string,
  ) {}

  get origin(): string {
    const { port } = this.server.address() as AddressInfo;
    return `http://127.0.0.1:${port}`;
  }

  /** The base URL a client configures: origin and base path. */
  get baseUrl(): string {
    return this.origin + this.basePath;
  }

  url(route: string): string {
    return this.baseUrl + route;
  }

  /** The standing answer of a route (a path below the base path). */
  route(method: string, route: string, handler: Handler): this {
    this.routes.set(`${method} ${route}`, handler);
    return this;
  }

  /** Replies used once each, in order, before the route's standing answer. */
  next(method: string, route: string, ...replies: (Reply | Handler)[]): this {
    const key = `${method} ${route}`;
    this.queued.set(key, [...(this.queued.get(key) ?? []), ...replies]);
    return this;
  }

  requestsTo(route: string): RecordedRequest[] {
    return this.requests.filter((r) => r.route === route);
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  async handle(incoming: http.IncomingMessage, outgoing: http.ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of incoming) chunks.push(chunk as Buffer);
    const body = Buffer.concat(chunks);
    const path = incoming.url ?? '/';
    const pathname = path.split('?')[0]!;
    const route = pathname.startsWith(this.basePath) ? pathname.slice(this.basePath.length) : pathname;
    const recorded: RecordedRequest = {
      method: incoming.method ?? 'GET',
      path,
      route,
      headers: incoming.headers,
      body,
      text: () => body.toString('utf8'),
      json: <T>() => JSON.parse(body.toString('utf8')) as T,
      clientClosed: false,
      finished: false,
    };
    this.requests.push(recorded);

    let droppedByUs = false;
    let closed = false;
    outgoing.on('finish', () => (recorded.finished = true));
    const whenClosed = new Promise<void>((resolve) =>
      outgoing.on('close', () => {
        closed = true;
        if (!outgoing.writableFinished && !droppedByUs) recorded.clientClosed = true;
        resolve();
      }),
    );

    const key = `${recorded.method} ${route}`;
    const answer = this.queued.get(key)?.shift() ?? this.routes.get(key) ?? (() => json(404, { error: { message: `no route ${key}` } }));
    const reply = typeof answer === 'function' ? await answer(recorded) : answer;

    if (reply.holdHead) await Promise.race([reply.holdHead.released, whenClosed]);
    if (closed) return;
    outgoing.writeHead(reply.status, reply.statusText ?? '', reply.headers ?? {});
    if (!Array.isArray(reply.body)) {
      outgoing.end(reply.body === undefined ? undefined : bytesOf(reply.body));
      return;
    }
    outgoing.flushHeaders();
    for (const piece of reply.body) {
      if (closed) return;
      if (typeof piece === 'object' && 'kind' in piece) {
        if (piece.kind === 'gate') {
          await Promise.race([piece.released, whenClosed]);
        } else {
          droppedByUs = true;
          outgoing.socket?.destroy();
          return;
        }
        continue;
      }
      await new Promise<void>((resolve) => outgoing.write(bytesOf(piece), () => resolve()));
      // Two turns of the event loop let the client's socket read this piece before the next
      // is written, so each piece arrives as its own chunk.
      await nextTurn();
      await nextTurn();
    }
    if (!closed) outgoing.end();
  }
}

export async function startLoopbackServer(basePath = ''): Promise<LoopbackServer> {
  let loopback: LoopbackServer | null = null;
  const server = http.createServer((request, response) => {
    loopback!.handle(request, response).catch((error: unknown) => {
      if (!response.headersSent) response.writeHead(500).end(String(error));
      else response.destroy();
    });
  });
  loopback = new LoopbackServer(server, basePath);
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', () => resolve()));
  return loopback;
}
