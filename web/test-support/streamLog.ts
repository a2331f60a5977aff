// Runs one streamed answer and records every callback in the order it came, so a test can
// compare the whole sequence at once.
import { streamChatCompletion } from '../src/engine/chatStream';
import type { ChatStreamRequest } from '../src/engine/streamTypes';

export type Logged = [string, unknown];

export function recordStream(request: ChatStreamRequest): { log: Logged[]; outcome: Promise<{ log: Logged[]; error: unknown }> } {
  const log: Logged[] = [];
  const record = (name: string) => (value?: unknown) => void log.push([name, value]);
  const outcome = streamChatCompletion({
    onDelta: record('delta'),
    onResetText: record('reset'),
    onReasoning: record('reasoning'),
    onStatus: record('status'),
    onSources: record('sources'),
    onSearchNote: record('note'),
    ...request,
  }).then(
    () => ({ log, error: null as unknown }),
    (error: unknown) => ({ log, error }),
  );
  return { log, outcome };
}
