// A plain completion read from a stream with strict end checks: a cut-off, refused or empty
// answer is a failure, never a shorter text. Used where the whole text is needed at once.
import { blockedBaseUrlError, toChatError } from './chatErrors';
import { chatBody, postOwnKeyChat } from './chatRequest';
import { classifyStreamError, type ProviderFailure } from './failures';
import { sendManagedChat } from './managedRequest';
import { checkProviderBaseUrl, detectPresetId, providerEndpointUrl } from './providers';
import { readServerEvents } from './sseReader';
import { serviceLimitsStore } from './serviceLimits';
import type { RequestMessage } from './streamTypes';

export type ChatStreamErrorCode = 'invalid_response' | 'text_action_failed' | 'incomplete_response' | 'empty_response';

export class ChatStreamError extends Error {
  readonly code: ChatStreamErrorCode;
  readonly failure: ProviderFailure | null;

  constructor(code: ChatStreamErrorCode, failure: ProviderFailure | null = null) {
    super(code);
    this.name = 'ChatStreamError';
    this.code = code;
    this.failure = failure;
  }
}

export interface TextCompletionRequest {
  baseUrl: string;
  preset?: string;
  apiKey?: string | null;
  managed?: boolean;
  authToken?: string | null;
  model: string;
  requestGroupId?: string;
  /** Sent whenever given, without asking whether the model takes one. */
  reasoningEffort?: string | null;
  signal?: AbortSignal;
  messages: RequestMessage[];
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);

/** The answer text of a stream; fails with a `ChatStreamError` unless the stream ended properly with some text. */
export async function readTextStream(body: ReadableStream<Uint8Array>): Promise<string> {
  let text = '';
  let lastFinish = null as string | null;
  const sawDone = await readServerEvents(
    body,
    (event) => {
      if (isObject(event) && event.error !== undefined && event.error !== null) {
        throw new ChatStreamError('text_action_failed', classifyStreamError(event));
      }
      const choice = isObject(event) && Array.isArray(event.choices) ? (event.choices as unknown[])[0] : undefined;
      if (!isObject(choice)) return;
      if (typeof choice.finish_reason === 'string') {
        lastFinish = choice.finish_reason;
        if (lastFinish !== 'stop' && lastFinish !== 'tool_calls') throw new ChatStreamError('incomplete_response');
      }
      if (isObject(choice.delta) && typeof choice.delta.content === 'string') text += choice.delta.content;
    },
    {
      stopAtDone: true,
      readLastLine: true,
      onInvalid: () => {
        throw new ChatStreamError('invalid_response');
      },
    },
  );
  if (lastFinish === 'tool_calls' || (!sawDone && lastFinish !== 'stop')) throw new ChatStreamError('incomplete_response');
  if (text.trim() === '') throw new ChatStreamError('empty_response');
  return text;
}

async function send(request: TextCompletionRequest): Promise<{ response: Response; secret: string | null; release(): void }> {
  if (request.managed) {
    const body = chatBody({ model: request.model, managed: true, ...(request.requestGroupId ? { requestGroupId: request.requestGroupId } : {}) }, request.messages);
    if (request.reasoningEffort) body.reasoning_effort = request.reasoningEffort;
    // No renewal after a 401: the caller has no use for a second try with another token.
    const sent = await sendManagedChat({ baseUrl: request.baseUrl, authToken: request.authToken ?? null, ...(request.signal ? { signal: request.signal } : {}) }, JSON.stringify(body), serviceLimitsStore, 'title');
    return { response: sent.response, secret: sent.token, release: sent.release };
  }
  const preset = request.preset ?? detectPresetId(request.baseUrl);
  const url = providerEndpointUrl(request.baseUrl, preset, 'chat');
  if (!checkProviderBaseUrl(request.baseUrl).ok || url === null) throw blockedBaseUrlError();
  const body = chatBody({ model: request.model }, request.messages);
  if (request.reasoningEffort) body.reasoning_effort = request.reasoningEffort;
  const response = await postOwnKeyChat(request, preset, url, body, 'title');
  return { response, secret: request.apiKey ?? null, release: () => {} };
}

/**
 * The whole answer of a model, trimmed; empty when the model gave no text. Failures pass on as
 * they come (network errors unmapped), a refusal as a `ChatError`, a broken stream as a `ChatStreamError`.
 */
export async function streamTextCompletion(request: TextCompletionRequest): Promise<string> {
  const sent = await send(request);
  try {
    const { response } = sent;
    if (!response.ok) throw await toChatError(response, request.model, request.managed === true, sent.secret);
    if (!response.body) return '';
    try {
      return (await readTextStream(response.body)).trim();
    } catch (error) {
      if (error instanceof ChatStreamError && error.code === 'empty_response') return '';
      throw error;
    }
  } finally {
    sent.release();
  }
}
