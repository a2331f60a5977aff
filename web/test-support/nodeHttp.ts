// The native HTTP facility's behaviour over Node's http, for tests that talk to loopback
// servers: each socket chunk is handed on as it arrives, redirects are followed hop by hop
// with the fetch scope checked on every hop, and cancelling destroys the socket.
import http from 'node:http';
import type { HostHttp, HttpRequest, HttpResponseHead } from '../src/bridge/host';
import { fetchAllowed } from '../src/fake/permissions';

const DEFAULT_MAX_REDIRECTIONS = 20;
/** Headers a hop to another origin keeps; keys and cookies stay with the origin they were meant for. */
const CROSS_ORIGIN_HEADERS = new Set(['accept', 'accept-language', 'content-language', 'content-type', 'user-agent']);
/** A reader that falls behind pauses the socket past this many buffered bytes. */
const PAUSE_AT_BYTES = 1 << 20;

const cancelled = () => new Error('Request cancelled');

interface PendingRequest {
  request: HttpRequest;
  current: http.ClientRequest | null;
  cancel: ((error: Error) => void) | null;
  cancelled: boolean;
}

interface OpenBody {
  response: http.IncomingMessage;
  chunks: Uint8Array[];
  buffered: number;
  ended: boolean;
  error: Error | null;
  waiter: { resolve(chunk: Uint8Array | null): void; reject(error: Error): void } | null;
}

export class NodeHttpTransport implements HostHttp {
  private nextId = 1;
  private readonly pending = new Map<number, PendingRequest>();
  private readonly bodies = new Map<number, OpenBody>();

  async start(request: HttpRequest): Promise<number> {
    const id = this.nextId++;
    this.pending.set(id, { request, current: null, cancel: null, cancelled: false });
    return id;
  }

  async send(requestId: number): Promise<HttpResponseHead> {
    const pending = this.pending.get(requestId);
    if (!pending || pending.cancelled) throw cancelled();
    try {
      return await this.follow(pending);
    } finally {
      this.pending.delete(requestId);
    }
  }

  async readBody(responseId: number): Promise<Uint8Array | null> {
    const body = this.bodies.get(responseId);
    if (!body) throw cancelled();
    const chunk = body.chunks.shift();
    if (chunk) {
      body.buffered -= chunk.byteLength;
      if (body.buffered < PAUSE_AT_BYTES) body.response.resume();
      return chunk;
    }
    if (body.error) {
      this.bodies.delete(responseId);
      throw body.error;
    }
    if (body.ended) {
      this.bodies.delete(responseId);
      return null;
    }
    return new Promise((resolve, reject) => {
      body.waiter = { resolve, reject };
    });
  }

  async cancel(requestId: number): Promise<void> {
    const pending = this.pending.get(requestId);
    if (!pending) return;
    pending.cancelled = true;
    pending.current?.destroy();
    pending.cancel?.(cancelled());
  }

  async cancelBody(responseId: number): Promise<void> {
    const body = this.bodies.get(responseId);
    if (!body) return;
    this.bodies.delete(responseId);
    body.response.destroy();
    body.waiter?.reject(cancelled());
    body.waiter = null;
  }

  private async follow(pending: PendingRequest): Promise<HttpResponseHead> {
    const { request } = pending;
    const limit = request.maxRedirections ?? DEFAULT_MAX_REDIRECTIONS;
    let { method, url, headers, body } = request;
    for (let hops = 0; ; hops += 1) {
      const response = await this.exchange(pending, method, url, headers, body);
      const status = response.statusCode ?? 0;
      const location = response.headers.location;
      if (limit === 0 || status < 300 || status > 399 || status === 304 || !location) return this.open(response, url);
      response.destroy();
      if (hops + 1 > limit) throw new Error(`too many redirects (more than ${limit})`);
      const next = new URL(location, url).href;
      if (!fetchAllowed(next)) throw new Error(`url not allowed on the configured scope: ${next}`);
      if (status === 303 || ((status === 301 || status === 302) && method === 'POST')) {
        method = 'GET';
        body = null;
        headers = headers.filter(([name]) => name.toLowerCase() !== 'content-type');
      }
      if (new URL(next).origin !== new URL(url).origin) {
        headers = headers.filter(([name]) => CROSS_ORIGIN_HEADERS.has(name.toLowerCase()));
      }
      url = next;
    }
  }

  private exchange(
    pending: PendingRequest,
    method: string,
    url: string,
    headers: [string, string][],
    body: Uint8Array | null,
  ): Promise<http.IncomingMessage> {
    return new Promise((resolve, reject) => {
      if (pending.cancelled) {
        reject(cancelled());
        return;
      }
      const target = new URL(url);
      if (target.protocol !== 'http:') {
        reject(new Error(`error sending request: the test transport speaks plain HTTP only (${target.protocol})`));
        return;
      }
      let connectTimer: ReturnType<typeof setTimeout> | undefined;
      const settle = () => {
        clearTimeout(connectTimer);
        pending.current = null;
        pending.cancel = null;
      };
      const sent: Record<string, string> = {};
      for (const [name, value] of headers) if (name.toLowerCase() !== 'content-length') sent[name] = value;
      const outgoing = http.request(target, { method, headers: sent, agent: false });
      pending.current = outgoing;
      pending.cancel = (error) => {
        settle();
        reject(error);
      };
      const { connectTimeout } = pending.request;
      outgoing.on('socket', (socket) => {
        if (connectTimeout === undefined || !socket.connecting) return;
        connectTimer = setTimeout(() => outgoing.destroy(new Error(`connect timed out after ${connectTimeout} ms`)), connectTimeout);
        socket.once('connect', () => clearTimeout(connectTimer));
      });
      outgoing.on('response', (response) => {
        settle();
        resolve(response);
      });
      outgoing.on('error', (error) => {
        settle();
        reject(pending.cancelled ? cancelled() : new Error(`error sending request: ${error.message}`));
      });
      outgoing.end(body ?? undefined);
    });
  }

  private open(response: http.IncomingMessage, url: string): HttpResponseHead {
    const responseId = this.nextId++;
    const body: OpenBody = { response, chunks: [], buffered: 0, ended: false, error: null, waiter: null };
    const wake = () => {
      const waiter = body.waiter;
      if (!waiter) return;
      body.waiter = null;
      const chunk = body.chunks.shift();
      if (chunk) {
        body.buffered -= chunk.byteLength;
        waiter.resolve(chunk);
      } else if (body.error) {
        this.bodies.delete(responseId);
        waiter.reject(body.error);
      } else if (body.ended) {
        this.bodies.delete(responseId);
        waiter.resolve(null);
      }
    };
    response.on('data', (chunk: Buffer) => {
      body.chunks.push(new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength));
      body.buffered += chunk.byteLength;
      if (body.buffered >= PAUSE_AT_BYTES) response.pause();
      wake();
    });
    response.on('end', () => {
      body.ended = true;
      wake();
    });
    response.on('close', () => {
      if (!body.ended && !response.complete) body.error ??= new Error('error reading response body: connection closed before the body ended');
      wake();
    });
    response.on('error', (error) => {
      body.error ??= new Error(`error reading response body: ${error.message}`);
      wake();
    });
    this.bodies.set(responseId, body);
    const raw = response.rawHeaders;
    const headers: [string, string][] = [];
    for (let i = 0; i + 1 < raw.length; i += 2) headers.push([raw[i]!, raw[i + 1]!]);
    return { status: response.statusCode ?? 0, statusText: response.statusMessage ?? '', url, headers, responseId };
  }
}
