// What a chat request sends: the chat-completion body, the Responses body with the provider's
// own web search, which models take a reasoning level, and which search route a request takes.
import type { AppSettings, WebSearchSource } from '../settings/defaults';
import { providerAuthHeaders } from './providers';
import { noRedirectOptions, resilientFetch, type NetProfileName } from './resilientFetch';
import type { ChatStreamRequest, RequestMessage, StreamCallbacks } from './streamTypes';

export const MANAGED_APP_ID = 'ruva-di';

const REASONING_WORDS = /(^|[-_/])(reason|reasoning|reasoner|thinking|r1|qwq)($|[-_/])/;

export function supportsReasoningEffort(model: string | null | undefined): boolean {
  const id = (model ?? '').trim().toLowerCase();
  return /^o[1-9]([-_].*)?$/.test(id) || /^gpt-5([-_].*)?$/.test(id) || REASONING_WORDS.test(id);
}

/** Extra fields of the chat body: managed ones and the search tool of the loop. */
export interface ChatBodyExtras {
  clientRegion?: string;
  tools?: unknown[];
}

/** The chat-completion body, its keys in the order the service and the providers are sent them. */
export type ChatBodyFields = Pick<
  ChatStreamRequest,
  'model' | 'managed' | 'requestGroupId' | 'reasoningEffort' | 'webSearchEnabled' | 'answerLimits' | 'outputRules'
>;

export function chatBody(request: ChatBodyFields, messages: RequestMessage[], extras: ChatBodyExtras = {}): Record<string, unknown> {
  const managed = request.managed === true;
  const body: Record<string, unknown> = { model: request.model, stream: true, messages };
  if (managed) {
    body.app_id = MANAGED_APP_ID;
    if (request.requestGroupId) body.request_group_id = request.requestGroupId;
  }
  const level = request.reasoningEffort;
  if (level && (managed || supportsReasoningEffort(request.model))) body.reasoning_effort = level;
  if (managed) {
    if (request.webSearchEnabled) body.web_search = true;
    if (request.answerLimits) body.answer_limits = request.answerLimits;
    if (request.outputRules) body.output_rules = request.outputRules;
    if (request.webSearchEnabled && extras.clientRegion) body.client_region = extras.clientRegion;
  }
  if (extras.tools) {
    body.tools = extras.tools;
    body.tool_choice = 'auto';
  }
  return body;
}

const partTexts = (content: RequestMessage['content']): string =>
  typeof content === 'string'
    ? content
    : content
        .filter((p) => p.type === 'text')
        .map((p) => (p as { text: string }).text)
        .join('\n');

export function responsesBody(request: ChatStreamRequest): Record<string, unknown> {
  const body: Record<string, unknown> = { model: request.model, stream: true };
  const instructions = request.messages
    .filter((m) => m.role === 'system')
    .map((m) => partTexts(m.content))
    .join('\n\n');
  if (instructions !== '') body.instructions = instructions;
  body.input = request.messages
    .filter((m) => m.role !== 'system')
    .map((m) => {
      const textType = m.role === 'assistant' ? 'output_text' : 'input_text';
      const content =
        typeof m.content === 'string'
          ? [{ type: textType, text: m.content }]
          : m.content.map((p) => (p.type === 'text' ? { type: textType, text: p.text } : { type: 'input_image', image_url: p.image_url.url }));
      return { role: m.role, content };
    });
  if (supportsReasoningEffort(request.model)) body.reasoning = { effort: request.reasoningEffort || 'medium' };
  body.tools = [{ type: 'web_search' }];
  body.tool_choice = 'auto';
  return body;
}

/** POSTs a body to the own provider with its key; redirects are never followed. */
export function postOwnKeyChat(
  request: Pick<ChatStreamRequest, 'apiKey' | 'signal'>,
  preset: string,
  url: string,
  body: unknown,
  profile: NetProfileName = 'chat',
): Promise<Response> {
  return resilientFetch(
    url,
    {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...providerAuthHeaders(preset, request.apiKey) },
      body: JSON.stringify(body),
      ...noRedirectOptions,
      ...(request.signal ? { signal: request.signal } : {}),
    },
    { profile },
  );
}

export interface WebSearchChoice {
  searchSource: WebSearchSource;
  managedSearch: boolean;
  builtInSearch: boolean;
  externalSearch: boolean;
  webSearchAvailable: boolean;
}

/** The search route of one request, from the settings and the slot it answers in. */
export function webSearchChoice(settings: Pick<AppSettings, 'webSearch'>, slot: 'quick' | 'deep' | string): WebSearchChoice {
  const { enabled, source, disableForFast } = settings.webSearch;
  const on = enabled && source !== 'off' && !(slot === 'quick' && disableForFast);
  const searchSource: WebSearchSource = on ? source : 'off';
  const managedSearch = searchSource === 'managed';
  const builtInSearch = searchSource === 'builtin';
  const externalSearch = searchSource === 'exa' || searchSource === 'tavily' || searchSource === 'serper';
  return { searchSource, managedSearch, builtInSearch, externalSearch, webSearchAvailable: managedSearch || builtInSearch || externalSearch };
}

/** The request's callbacks, silenced for good by `close`: nothing reaches the caller after the call ends. */
export function guardCallbacks(request: StreamCallbacks): StreamCallbacks & { close(): void } {
  let open = true;
  const wrap =
    <A extends unknown[]>(fn: ((...args: A) => void) | undefined) =>
    (...args: A) => {
      if (open) fn?.(...args);
    };
  return {
    onDelta: wrap(request.onDelta),
    onResetText: wrap(request.onResetText),
    onReasoning: wrap(request.onReasoning),
    onStatus: wrap(request.onStatus),
    onSources: wrap(request.onSources),
    onSearchNote: wrap(request.onSearchNote),
    close: () => {
      open = false;
    },
  };
}
