// Reads one streamed answer: answer and reasoning pieces in the chat-completion or the
// Responses form, the managed service's own events, tool-call arguments, and error events.
import { EN } from '../i18n/tables';
import { ChatError } from './chatErrors';
import { AnswerText, ServiceEvents } from './serviceEvents';
import { readServerEvents } from './sseReader';
import type { StreamCallbacks } from './streamTypes';

export type AnswerRoute = 'chat' | 'responses';

export interface AnswerReadOptions {
  route: AnswerRoute;
  stopAtDone: boolean;
  /** Keep the answer text to return it. */
  collectText?: boolean;
}

export interface AnswerReadResult {
  text: string;
  /** A non-empty `tool_calls` list came. */
  toolCall: boolean;
  /** The tool calls' argument pieces, joined. */
  toolArguments: string;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

const RESPONSES_REASONING = new Set(['response.reasoning_summary_text.delta', 'response.reasoning_text.delta']);

function chatDelta(event: Json): Json | null {
  const choice = Array.isArray(event.choices) ? (event.choices as unknown[])[0] : undefined;
  return isObject(choice) && isObject(choice.delta) ? choice.delta : null;
}

function chatReasoning(delta: Json): string {
  for (const value of [delta.reasoning_content, delta.reasoning]) {
    if (typeof value === 'string' && value !== '') return value;
  }
  if (!Array.isArray(delta.reasoning_details)) return '';
  return (delta.reasoning_details as unknown[]).map((d) => (isObject(d) ? text(d.text) : '')).join('');
}

/** Reads the body to its end (or "[DONE]" when asked); errors of the read pass on unchanged. */
export async function readAnswerStream(
  body: ReadableStream<Uint8Array>,
  callbacks: StreamCallbacks,
  options: AnswerReadOptions,
): Promise<AnswerReadResult> {
  const answer = new AnswerText(callbacks);
  const service = new ServiceEvents(callbacks, answer);
  const pieces: string[] = [];
  let toolCall = false;
  let toolArguments = '';

  const onAnswer = (piece: string) => {
    if (piece === '') return;
    if (options.collectText) pieces.push(piece);
    answer.delta(piece);
  };
  const onReasoning = (piece: string) => {
    if (piece !== '') callbacks.onReasoning?.(piece);
  };

  await readServerEvents(
    body,
    (event) => {
      if (!isObject(event)) return;
      if (service.handle(event)) return;
      if (event.type === 'error' || event.type === 'response.failed') {
        throw new ChatError(EN.apiRequestFailed, { retryable: true });
      }
      if (options.route === 'responses') {
        if (event.type === 'response.output_text.delta') onAnswer(text(event.delta));
        else if (typeof event.type === 'string' && RESPONSES_REASONING.has(event.type)) onReasoning(text(event.delta));
        return;
      }
      const delta = chatDelta(event);
      if (delta === null) return;
      onAnswer(text(delta.content));
      onReasoning(chatReasoning(delta));
      if (Array.isArray(delta.tool_calls) && delta.tool_calls.length > 0) {
        toolCall = true;
        for (const call of delta.tool_calls as unknown[]) {
          if (isObject(call) && isObject(call.function)) toolArguments += text(call.function.arguments);
        }
      }
    },
    { stopAtDone: options.stopAtDone },
  );
  return { text: pieces.join(''), toolCall, toolArguments };
}
