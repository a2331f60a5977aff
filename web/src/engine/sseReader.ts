// Server-sent events as the chat streams send them: "data:" lines, each one JSON object.
// Bytes are decoded as they come, so a character or a line cut between chunks arrives whole.

export interface SseOptions {
  /** "[DONE]" ends the reading; otherwise it is skipped and reading goes on to the end. */
  stopAtDone: boolean;
}

const STREAMING = { stream: true } as const;

/**
 * Hands every parsed "data:" payload to `onEvent`, in order. A payload that does not parse is
 * skipped; an unfinished last line at the end of the stream is dropped. An error thrown by
 * `onEvent` or by the read ends the reading and cancels the body.
 */
export async function readServerEvents(
  body: ReadableStream<Uint8Array>,
  onEvent: (event: unknown) => void,
  options: SseOptions,
): Promise<void> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let pending = '';
  let finished = false;

  // true when "[DONE]" ends the reading
  const line = (raw: string): boolean => {
    const text = raw.trim();
    if (!text.startsWith('data:')) return false;
    const payload = text.slice('data:'.length).trim();
    if (payload === '[DONE]') return options.stopAtDone;
    let event: unknown;
    try {
      event = JSON.parse(payload);
    } catch {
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
        return;
      }
      pending += decoder.decode(value, STREAMING);
      let start = 0;
      for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
        const stop = line(pending.slice(start, end));
        start = end + 1;
        if (stop) return;
      }
      pending = pending.slice(start);
    }
  } finally {
    if (!finished) await reader.cancel().catch(() => {});
    reader.releaseLock();
  }
}
