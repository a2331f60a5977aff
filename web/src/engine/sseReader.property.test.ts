import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { readServerEvents, type SseOptions } from './sseReader';

const encoder = new TextEncoder();

function streamOf(pieces: Uint8Array[]): ReadableStream<Uint8Array> {
  let next = 0;
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      const piece = pieces[next];
      next += 1;
      if (piece === undefined) controller.close();
      else controller.enqueue(piece);
    },
  });
}

/** The bytes cut at the given offsets (any order, repeats allowed: empty pieces are sent too). */
function cut(bytes: Uint8Array, offsets: number[]): Uint8Array[] {
  const at = [0, ...offsets.map((o) => o % (bytes.length + 1)).sort((a, b) => a - b), bytes.length];
  return at.slice(1).map((end, i) => bytes.slice(at[i], end));
}

interface Outcome {
  events: unknown[];
  invalid: string[];
  done: boolean;
}

async function read(pieces: Uint8Array[], options: Omit<SseOptions, 'onInvalid'>): Promise<Outcome> {
  const events: unknown[] = [];
  const invalid: string[] = [];
  const done = await readServerEvents(streamOf(pieces), (e) => events.push(e), { ...options, onInvalid: (p) => invalid.push(p) });
  return { events, invalid, done };
}

// Bytes that make the reader's edge cases likely: line ends, the field name, "[DONE]", JSON
// punctuation, and the lead and continuation bytes of two-, three- and four-byte characters.
const TRICKY = [...encoder.encode('\r\n data:[DONE]{}"1 :'), 0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x91, 0x8b, 0xff, 0xef, 0xbb, 0xbf];
const trickyBytes = fc.array(fc.constantFrom(...TRICKY), { maxLength: 120 }).map((list) => Uint8Array.from(list));

/** One line of a well-formed stream and the event it should give, if any. */
type Line = { text: string; event?: unknown; done?: true; invalid?: string };

const jsonValue = fc.jsonValue({ maxDepth: 2, stringUnit: 'binary' });
const space = fc.constantFrom('', ' ', '  ', '\t');
const lineKinds: fc.Arbitrary<Line> = fc.oneof(
  fc.tuple(space, jsonValue, space).map(([before, value, after]) => {
    const json = JSON.stringify(value);
    return { text: `data:${before}${json}${after}`, event: JSON.parse(json) as unknown };
  }),
  fc.constantFrom<Line>(
    { text: '' },
    { text: ': keep-alive' },
    { text: 'event: message' },
    { text: 'id: 7' },
    { text: 'retry: 100' },
    { text: 'data: [DONE]', done: true },
    { text: 'data:', invalid: '' },
    { text: 'data: {"open":', invalid: '{"open":' },
  ),
);
const wellFormed = fc.record({
  lines: fc.array(lineKinds, { maxLength: 12 }),
  crlf: fc.array(fc.boolean(), { minLength: 12, maxLength: 12 }),
  bom: fc.boolean(),
});

function serialize({ lines, crlf, bom }: { lines: Line[]; crlf: boolean[]; bom: boolean }): Uint8Array {
  return encoder.encode((bom ? '\ufeff' : '') + lines.map((line, i) => line.text + (crlf[i] ? '\r\n' : '\n')).join(''));
}

describe('readServerEvents, for any input', () => {
  it('gives the same events, invalid payloads and end for any split of the bytes as for the whole', async () => {
    const bytes = fc.oneof(wellFormed.map(serialize), trickyBytes, fc.uint8Array({ maxLength: 80 }));
    await fc.assert(
      fc.asyncProperty(bytes, fc.array(fc.nat(), { maxLength: 8 }), fc.boolean(), fc.boolean(), async (whole, offsets, stopAtDone, readLastLine) => {
        const options = { stopAtDone, readLastLine };
        expect(await read(cut(whole, offsets), options)).toEqual(await read([whole], options));
      }),
      { numRuns: 300 },
    );
  });

  it('never fails on arbitrary bytes, and fails with only the error an invalid-payload handler throws', async () => {
    class Refused extends Error {}
    await fc.assert(
      fc.asyncProperty(fc.oneof(trickyBytes, fc.uint8Array({ maxLength: 120 })), async (bytes) => {
        await read([bytes], { stopAtDone: false, readLastLine: true });
        const refusing = readServerEvents(streamOf([bytes]), () => {}, {
          stopAtDone: false,
          readLastLine: true,
          onInvalid: () => {
            throw new Refused();
          },
        });
        await refusing.then(
          (done) => expect(typeof done).toBe('boolean'),
          (error: unknown) => expect(error).toBeInstanceOf(Refused),
        );
      }),
      { numRuns: 200 },
    );
  });

  it('gives the events of a generated stream in order, up to "[DONE]" when it stops there', async () => {
    await fc.assert(
      fc.asyncProperty(wellFormed, fc.boolean(), async (stream, stopAtDone) => {
        const doneAt = stream.lines.findIndex((line) => line.done);
        const counted = stopAtDone && doneAt >= 0 ? stream.lines.slice(0, doneAt) : stream.lines;
        const events = counted.filter((line) => 'event' in line).map((line) => line.event);
        const invalid = counted.flatMap((line) => (line.invalid === undefined ? [] : [line.invalid]));
        const got = await read([serialize(stream)], { stopAtDone });
        expect(got).toEqual({ events, invalid, done: doneAt >= 0 });
      }),
      { numRuns: 200 },
    );
  });
});
