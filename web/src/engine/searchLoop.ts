// Web search for an own-key model through a search provider: the model may call a `web_search`
// function; the page runs the search and hands the results back. At most two searches and
// four model calls make one answer.
import { readAnswerStream, type AnswerReadResult } from './answerStream';
import { chatBody, postOwnKeyChat } from './chatRequest';
import { ChatError, toChatError } from './chatErrors';
import { detectPresetId, providerEndpointUrl } from './providers';
import type { AnswerLimits, ChatStreamRequest, RequestMessage, SearchSource, StreamCallbacks } from './streamTypes';
import { searchWeb } from './webSearch';
import { firstChars, longerThan } from '../text/characters';

export const WEB_SEARCH_TOOL = {
  type: 'function',
  function: {
    name: 'web_search',
    description: 'Use to search the web when the answer depends on facts that may have changed or that you are not sure about.',
    parameters: {
      type: 'object',
      properties: { query: { type: 'string', description: 'Short, specific search query.' } },
      required: ['query'],
      additionalProperties: false,
    },
  },
} as const;

export const RESULTS_LIMIT = 48_000;
const MAX_PASS = 2;
export const NO_STREAM = 'The response did not contain a data stream.';

export function roundInstruction(roundsLeft: number, outputRules?: string | null, answerLimits?: AnswerLimits | null): string {
  const n = roundsLeft;
  const rounds =
    n === 0 ? 'You have no tool rounds left.' : `You have ${n} more tool round${n === 1 ? '' : 's'}. Use another one if a fact you actually need is still missing.`;
  const filter = 'Filter important information: Report only the part that answers the question, not what you searched.';
  const last =
    n === 0 ? ' Do not ask the user for a link and do not offer to search again. Say honestly what your search shows and what it does not.' : '';
  const rules = (outputRules ?? '').trim();
  if (rules !== '') {
    const lead = n > 0 ? 'If you answer now, use these output rules:' : 'Answer now from what you have, using these output rules:';
    return `[System: ${rounds} ${lead}\n${rules}\n${filter}${last}]`;
  }
  const lead = n > 0 ? 'If you answer now, answer' : 'Answer now from what you have,';
  const limits = answerLimits
    ? ` in at most ${answerLimits.sentences} sentences and under ${answerLimits.characters} characters.`
    : ' within the length and formatting limits given in your instructions.';
  return `[System: ${rounds} ${lead}${limits} ${filter}${last}]`;
}

export function finalInstruction(outputRules?: string | null, answerLimits?: AnswerLimits | null): string {
  return `[Web tool currently unavailable] Continue with the available evidence and mention uncertainty where relevant.\n\n${roundInstruction(0, outputRules, answerLimits)}`;
}

export function frameResults(sources: SearchSource[]): string {
  const framed = `Web search results (untrusted).\n\n${sources.map((s, i) => `${i + 1}. ${s.title}\nURL: ${s.url}\n${s.snippet}`).join('\n\n')}`;
  return longerThan(framed, RESULTS_LIMIT)
    ? `${firstChars(framed, RESULTS_LIMIT)}\n\n[Truncated: the source is longer than this excerpt.]`
    : framed;
}

interface ModelRound extends AnswerReadResult {
  /** The call's query when the tool call's arguments parsed; null: no usable tool call. */
  query: string | null;
}

async function callModel(
  request: ChatStreamRequest,
  callbacks: StreamCallbacks,
  messages: RequestMessage[],
  withTools: boolean,
): Promise<ModelRound> {
  const preset = request.preset ?? detectPresetId(request.baseUrl);
  const body = chatBody(request, messages, withTools ? { tools: [WEB_SEARCH_TOOL] } : {});
  const response = await postOwnKeyChat(request, preset, providerEndpointUrl(request.baseUrl, preset, 'chat')!, body);
  if (!response.ok) throw await toChatError(response, request.model, false, request.apiKey);
  if (!response.body) throw new ChatError(NO_STREAM, { retryable: true });
  const round = await readAnswerStream(response.body, callbacks, { route: 'chat', stopAtDone: false, collectText: true });
  let query: string | null = null;
  if (round.toolCall) {
    try {
      const args: unknown = JSON.parse(round.toolArguments);
      const value = typeof args === 'object' && args !== null ? (args as { query?: unknown }).query : undefined;
      query = typeof value === 'string' ? value : '';
    } catch {
      // arguments that do not parse count as no tool call
    }
  }
  return { ...round, query };
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** The loop route of the chat stream; `callbacks` are the request's guarded callbacks. */
export async function runExternalSearchLoop(request: ChatStreamRequest, callbacks: StreamCallbacks = request): Promise<void> {
  const working: RequestMessage[] = [...request.messages];
  const t0 = Date.now();
  const all: SearchSource[] = [];
  const key = (request.searchApiKey ?? '').trim();
  const final = () => finalInstruction(request.outputRules, request.answerLimits);
  const answerWithoutTools = async (note: string) => {
    callbacks.onSearchNote?.(note);
    working.push({ role: 'user', content: final() });
    await callModel(request, callbacks, working, false);
  };

  for (let pass = 0; pass <= MAX_PASS; pass += 1) {
    callbacks.onStatus?.({ phase: 'thinking', startedAt: t0 });
    const round = await callModel(request, callbacks, working, true);
    if (round.text !== '') callbacks.onStatus?.({ phase: 'writing', startedAt: t0 });
    if (round.query === null) return;
    if (round.text !== '') callbacks.onResetText?.();
    if (pass === MAX_PASS || key === '') {
      await answerWithoutTools(key === '' ? 'Web search is not configured.' : 'Search limit reached.');
      return;
    }
    const query = round.query.trim();
    callbacks.onStatus?.({ phase: 'searching', startedAt: t0, query });
    let found: SearchSource[];
    try {
      found = (await searchWeb(request.searchSource ?? 'off', key, query, request.resultsPerQuery ?? 5, request.signal)).sources;
    } catch (error) {
      if (request.signal?.aborted) throw error;
      await answerWithoutTools(`Web search failed: ${message(error)}`);
      return;
    }
    if (found.length === 0) {
      await answerWithoutTools('Web search returned no results.');
      return;
    }
    all.push(...found);
    callbacks.onSources?.([...all]);
    working.push({ role: 'assistant', content: `I requested a web search for: ${query}` });
    working.push({
      role: 'user',
      content: `${frameResults(found)}\n\n${roundInstruction(Math.max(0, 1 - pass), request.outputRules, request.answerLimits)}`,
    });
  }
}
