// One answer from a model, delivered piece by piece: the managed service, the own provider's
// chat endpoint, its Responses endpoint with the provider's web search, or the search loop.
import { systemRegion } from '../i18n/language';
import { EN } from '../i18n/tables';
import { readAnswerStream } from './answerStream';
import { blockedBaseUrlError, ChatError, networkChatError, noAnswerError, toChatError, type StreamRoute } from './chatErrors';
import { chatBody, guardCallbacks, postOwnKeyChat, responsesBody } from './chatRequest';
import { sendManagedChat } from './managedRequest';
import { checkProviderBaseUrl, detectPresetId, providerEndpointUrl, trimBaseUrl } from './providers';
import { TimeoutError } from './resilientFetch';
import { NO_STREAM, runExternalSearchLoop } from './searchLoop';
import type { ChatStreamRequest, StreamCallbacks } from './streamTypes';

interface Sent {
  response: Response;
  secret: string | null;
  release(): void;
}

async function send(request: ChatStreamRequest, responses: boolean, preset: string): Promise<Sent> {
  if (request.managed) {
    const body = JSON.stringify(chatBody(request, request.messages, { clientRegion: systemRegion() }));
    const sent = await sendManagedChat(request, body);
    return { response: sent.response, secret: sent.token, release: sent.release };
  }
  const url = responses ? `${trimBaseUrl(request.baseUrl)}/responses` : providerEndpointUrl(request.baseUrl, preset, 'chat')!;
  const body = responses ? responsesBody(request) : chatBody(request, request.messages);
  const response = await postOwnKeyChat(request, preset, url, body);
  return { response, secret: request.apiKey ?? null, release: () => {} };
}

/** Streams the answer; gives the route it took. */
async function stream(request: ChatStreamRequest, callbacks: StreamCallbacks): Promise<StreamRoute> {
  const managed = request.managed === true;
  const preset = request.preset ?? detectPresetId(request.baseUrl);
  if (!managed && (!checkProviderBaseUrl(request.baseUrl).ok || providerEndpointUrl(request.baseUrl, preset, 'chat') === null)) {
    throw blockedBaseUrlError();
  }
  const source = request.searchSource ?? 'off';
  if (!managed && source !== 'off' && source !== 'builtin') {
    await runExternalSearchLoop(request, callbacks);
    return 'search';
  }
  const responses = !managed && request.webSearchEnabled === true;

  let sent: Sent;
  try {
    sent = await send(request, responses, preset);
  } catch (error) {
    if (managed && error instanceof TimeoutError) {
      throw new ChatError(EN.serviceUnreachable, { retryable: true, code: 'service_unreachable' });
    }
    if (error instanceof ChatError) throw error;
    throw networkChatError(error, request.baseUrl, managed);
  }
  try {
    const { response } = sent;
    if (!response.ok) throw await toChatError(response, request.model, managed, sent.secret, responses);
    if (!response.body) throw new ChatError(NO_STREAM, { retryable: true });
    await readAnswerStream(response.body, callbacks, { route: responses ? 'responses' : 'chat', stopAtDone: true });
  } finally {
    sent.release();
  }
  return managed ? 'managed' : responses ? 'responses' : 'chat';
}

/** The callbacks, noting whether answer text (since the last reset) or reasoning has come. */
function watchAnswer(callbacks: StreamCallbacks): StreamCallbacks & { answered(): boolean } {
  let text = false;
  let reasoning = false;
  return {
    ...callbacks,
    onDelta: (piece) => {
      if (piece.trim() !== '') text = true;
      callbacks.onDelta?.(piece);
    },
    onResetText: () => {
      text = false;
      callbacks.onResetText?.();
    },
    onReasoning: (piece) => {
      if (piece.trim() !== '') reasoning = true;
      callbacks.onReasoning?.(piece);
    },
    answered: () => text || reasoning,
  };
}

/**
 * Completes when the answer has ended with text or reasoning; fails with a `ChatError` (a stream
 * that brought neither is one too), or in the search loop with the failed request's own error.
 */
export async function streamChatCompletion(request: ChatStreamRequest): Promise<void> {
  const callbacks = guardCallbacks(request);
  const watched = watchAnswer(callbacks);
  try {
    const route = await stream(request, watched);
    if (!watched.answered()) throw noAnswerError(route);
  } finally {
    callbacks.close();
  }
}
