// The chat stream's own cost, measured in Node against the loopback provider through the
// same host path the engine's tests use: time to the first answer piece beyond what the bare
// connection takes, and how fast a long answer is read.
import http from 'node:http';
import { setHost } from '../src/bridge/hostHolder';
import { streamChatCompletion } from '../src/engine/chatStream';
import { FakeBackend } from '../src/fake/fakeBackend';
import { type LoopbackServer, sse, streamReply } from '../test-support/loopback';
import { NodeHttpTransport } from '../test-support/nodeHttp';
import { TEST_SECRETS } from '../test-support/secrets';
import { chatEvents, startProviderServer } from '../test-support/servers';

export interface Figure {
  name: string;
  value: number;
  unit: string;
}

const TTFT_RUNS = 200;
const STREAM_RUNS = 7;
const DELTA = 'Grüße aus Köln! '; // 16 characters, three of them two bytes wide
const ANSWER_CHARS = 1_048_576;

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;
}

/** Deterministic piece sizes of 1000 to 5000 bytes. */
function unevenPieces(bytes: Uint8Array): Uint8Array[] {
  const pieces: Uint8Array[] = [];
  let seed = 12345;
  for (let at = 0; at < bytes.length; ) {
    seed = (seed * 1103515245 + 12345) % 2 ** 31;
    const size = 1000 + (seed % 4001);
    pieces.push(bytes.subarray(at, at + size));
    at += size;
  }
  return pieces;
}

/** Milliseconds from the request to the first body byte, with Node's own client. */
function bareFirstByte(server: LoopbackServer, body: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const request = http.request(
      server.url('/chat/completions'),
      { method: 'POST', agent: false, headers: { 'content-type': 'application/json', authorization: `Bearer ${TEST_SECRETS.providerKey}` } },
      (response) => {
        response.once('data', () => {
          resolve(performance.now() - t0);
          response.resume();
        });
        response.on('error', reject);
      },
    );
    request.on('error', reject);
    request.end(body);
  });
}

async function engineFirstDelta(server: LoopbackServer, messages: { role: 'user'; content: string }[]): Promise<number> {
  const t0 = performance.now();
  let first = -1;
  await streamChatCompletion({
    baseUrl: server.baseUrl,
    apiKey: TEST_SECRETS.providerKey,
    model: 'test-model',
    messages,
    onDelta: () => {
      if (first < 0) first = performance.now() - t0;
    },
  });
  if (first < 0) throw new Error('no answer piece came');
  return first;
}

export async function benchStream(): Promise<Figure[]> {
  const backend = new FakeBackend();
  backend.useHttpTransport(new NodeHttpTransport());
  setHost(backend.host('chat-1'));
  const server = await startProviderServer({ answer: ['Hello', ', world', '.'] });
  try {
    const messages = [{ role: 'user' as const, content: 'Hi' }];
    const body = JSON.stringify({ model: 'test-model', stream: true, messages });
    // Warm both paths up before measuring.
    for (let i = 0; i < 10; i += 1) {
      await bareFirstByte(server, body);
      await engineFirstDelta(server, messages);
    }
    const overhead: number[] = [];
    for (let i = 0; i < TTFT_RUNS; i += 1) {
      const bare = await bareFirstByte(server, body);
      overhead.push((await engineFirstDelta(server, messages)) - bare);
    }

    const answer = sse(chatEvents({ content: Array.from({ length: ANSWER_CHARS / DELTA.length }, () => DELTA) }));
    const wire = new TextEncoder().encode(answer);
    const pieces = unevenPieces(wire);
    const times: number[] = [];
    // The first run warms the reader up and is not counted.
    for (let run = 0; run <= STREAM_RUNS; run += 1) {
      server.next('POST', '/chat/completions', streamReply(pieces));
      let chars = 0;
      const t0 = performance.now();
      await streamChatCompletion({
        baseUrl: server.baseUrl,
        apiKey: TEST_SECRETS.providerKey,
        model: 'test-model',
        messages,
        onDelta: (text) => {
          chars += text.length;
        },
      });
      if (run > 0) times.push(performance.now() - t0);
      if (chars !== ANSWER_CHARS) throw new Error(`the answer had ${chars} characters instead of ${ANSWER_CHARS}`);
    }
    const median = percentile(times, 50);
    return [
      { name: 'ttft_overhead_median', value: percentile(overhead, 50), unit: 'ms' },
      { name: 'ttft_overhead_p99', value: percentile(overhead, 99), unit: 'ms' },
      { name: 'stream_1mib_ms', value: median, unit: 'ms' },
      { name: 'stream_wire_mib_per_s', value: wire.length / 1_048_576 / (median / 1000), unit: 'MiB/s' },
    ];
  } finally {
    await server.close();
    setHost(null);
  }
}
