import { describe, expect, it } from 'vitest';
import { readServerEvents } from './sseReader';

const encoder = new TextEncoder();

/** A body that hands out the given byte pieces one per read, and records a cancel. */
function body(pieces: Uint8Array[]) {
  const state = { cancelled: false, read: 0 };
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      const next = pieces[state.read];
      state.read += 1;
      if (next === undefined) controller.close();
      else controller.enqueue(next);
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { stream, state };
}

async function events(text: string | Uint8Array[], stopAtDone = true): Promise<unknown[]> {
  const got: unknown[] = [];
  const pieces = typeof text === 'string' ? [encoder.encode(text)] : text;
  await readServerEvents(body(pieces).stream, (e) => got.push(e), { stopAtDone });
  return got;
}

const FIXTURE =
  'event: x\ndata: {"t":"Grüße"}\n\n: comment\ndata:{"t":"€ 👋"}\r\n\r\ndata: not json\n' +
  'data: {"t":"日本"}\n\nid: 4\ndata: [DONE]\n\ndata: {"t":"after"}\n\n';

describe('readServerEvents', () => {
  it('gives the same events for the fixture split at every byte offset, and at two offsets at once', async () => {
    const bytes = encoder.encode(FIXTURE);
    const expected = [{ t: 'Grüße' }, { t: '€ 👋' }, { t: '日本' }];
    expect(await events([bytes])).toEqual(expected);
    for (let cut = 1; cut < bytes.length; cut += 1) {
      expect(await events([bytes.slice(0, cut), bytes.slice(cut)]), `cut at ${cut}`).toEqual(expected);
    }
    for (let cut = 1; cut + 3 < bytes.length; cut += 7) {
      const pieces = [bytes.slice(0, cut), bytes.slice(cut, cut + 3), bytes.slice(cut + 3)];
      expect(await events(pieces), `cuts at ${cut}, ${cut + 3}`).toEqual(expected);
    }
  });

  it('stops at "[DONE]" and cancels the rest of the body, or skips it when asked to read on', async () => {
    const pieces = [encoder.encode('data: {"n":1}\n\ndata: [DONE]\n\n'), encoder.encode('data: {"n":2}\n\n')];
    const { stream, state } = body(pieces);
    const got: unknown[] = [];
    await readServerEvents(stream, (e) => got.push(e), { stopAtDone: true });
    expect(got).toEqual([{ n: 1 }]);
    expect(state).toEqual({ cancelled: true, read: 1 });
    expect(await events('data: {"n":1}\ndata: [DONE]\ndata: {"n":2}\n', false)).toEqual([{ n: 1 }, { n: 2 }]);
  });

  it('drops a last line that has no line feed before the end', async () => {
    expect(await events('data: {"n":1}\n\ndata: {"n":2}')).toEqual([{ n: 1 }]);
  });

  it('reads an unfinished last line and reports a payload that is not JSON when asked to, and tells whether "[DONE]" came', async () => {
    const invalid: string[] = [];
    const got: unknown[] = [];
    const read = (text: string) =>
      readServerEvents(body([encoder.encode(text)]).stream, (e) => got.push(e), { stopAtDone: true, readLastLine: true, onInvalid: (p) => invalid.push(p) });
    expect(await read('data: oops\ndata: {"n":1}\n\ndata: {"n":2}')).toBe(false);
    expect(await read('data: {"n":3}\ndata: [DONE]')).toBe(true);
    expect({ got, invalid }).toEqual({ got: [{ n: 1 }, { n: 2 }, { n: 3 }], invalid: ['oops'] });
  });

  it('reads CR LF lines and skips malformed ones', async () => {
    const text = 'data: {"a":1}\r\n\r\ndata {"b":2}\r\ndata: {"c":\r\n  data: {"d":4}  \r\nDATA: {"e":5}\r\ndata:\r\n';
    expect(await events(text)).toEqual([{ a: 1 }, { d: 4 }]);
  });

  it('ends with the error a handler throws and cancels the body', async () => {
    const { stream, state } = body([encoder.encode('data: {"n":1}\n'), encoder.encode('data: {"n":2}\n')]);
    const failure = new Error('stop here');
    await expect(
      readServerEvents(stream, () => {
        throw failure;
      }, { stopAtDone: true }),
    ).rejects.toBe(failure);
    expect(state.cancelled).toBe(true);
  });
});
