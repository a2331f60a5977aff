// Server-sent events as the chat streams send them: "data:" lines, each one JSON object.
// Bytes are decoded as they come, so a character or a line cut between chunks arrives whole.

export interface SseOptions {
  /** "[DONE]" ends the reading; otherwise it is skipped and reading goes on to the end. */
  stopAtDone: boolean;
  /** An unfinished last line at the end of the stream is read as a line too, instead of dropped. */
  readLastLine?: boolean;
  /** Called with a payload that is not JSON (it may throw to end the reading); otherwise such a payload is skipped. */
  onInvalid?: (payload: string) => void;
}

const STREAMING = { stream: true } as const;

/**
 * Hands every parsed "data:" payload to `onEvent`, in order. A payload that does not parse is
 * skipped; an unfinished last line at the end of the stream is dropped (both unless the options
 * say otherwise). An error thrown by a handler or by the read ends the reading and cancels the
 * body. Resolves with whether a "[DONE]" line came.
 */
export async function readServerEvents(
  body: ReadableStream<Uint8Array>,
  onEvent: (event: unknown) => void,
  options: SseOptions,
): Promise<boolean> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let pending = '';
  let finished = false;
  let sawDone = false;

  // true when "[DONE]" ends the reading
  const line = (raw: string): boolean => {
    const text = raw.trim();
    if (!text.startsWith('data:')) return false;
    const payload = text.slice('data:'.length).trim();
    if (payload === '[DONE]') {
      sawDone = true;
      return options.stopAtDone;
    }
    let event: unknown;
    try {
      event = JSON.parse(payload);
    } catch {
      options.onInvalid?.(payload);
      return false;
    }
    onEvent(event);
    return false;
  };

  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        finished = true;
        pending += decoder.decode();
        if (options.readLastLine && pending !== '') line(pending);
        return sawDone;
      }
      pending += decoder.decode(value, STREAMING);
      let start = 0;
      for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
        const stop = line(pending.slice(start, end));
        start = end + 1;
        if (stop) return sawDone;
      }
      pending = pending.slice(start);
    }
  } finally {
    if (!finished) await reader.cancel().catch(() => {});
    reader.releaseLock();
  }
}
