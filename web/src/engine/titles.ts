// The generated title of a chat: the quick slot's model names the chat after its first answer,
// the reply is cleaned into a short heading and stored while the chat still has its provisional
// title. Every failure leaves that title, so a later candidate may try again; nothing is shown.
import { getProviderApiKey } from '../bridge/credentials';
import { queueLaterWrite } from '../bridge/laterWrites';
import { setGeneratedTitle } from '../bridge/sessions';
import type { AppSettings } from '../settings/defaults';
import { ChatError } from './chatErrors';
import { catalogStore } from './managedCatalog';
import { languageLabel } from './prompts';
import { providerKeyRequired } from './providers';
import { isNetworkFailure, NET_PROFILES } from './resilientFetch';
import { serviceBaseUrl } from './serviceBase';
import type { RequestMessage } from './streamTypes';
import { titleTokenSource } from './titleToken';
import { streamTextCompletion, type TextCompletionRequest } from './textCompletion';
import { firstChars } from '../text/characters';

/** 'refused': the store will not take the title; asking again would not change that. */
export type TitleOutcome = 'set' | 'retry' | 'refused';

export interface TitleInput {
  sessionId: string;
  /** The answer run's id; the managed request sends it along. */
  requestGroupId?: string;
  settings: AppSettings;
  firstQuestion: string;
  answerStart: string;
}

export const QUESTION_EXCERPT = 2000;
export const ANSWER_EXCERPT = 1200;
export const TITLE_MAX_CHARACTERS = 80;
export const TITLE_MAX_WORDS = 7;

export { setTitleTokenSource } from './titleToken';

export function titlePrompt(uiLanguage: string): string {
  return (
    'Name what this chat is about in 3 to 7 words, like a heading in a history list. Write the title in the language of the question, otherwise in ' +
    languageLabel(uiLanguage) +
    '. Use the central terms from the question. No lead-ins like "Question about" or "Help with", no punctuation at the end. No markdown formatting. Reply with nothing but the title.'
  );
}

function titleMessages(input: TitleInput): RequestMessage[] {
  return [
    { role: 'system', content: titlePrompt(input.settings.general.language) },
    {
      role: 'user',
      content: `Question:\n${firstChars(input.firstQuestion, QUESTION_EXCERPT)}\n\nAnswer start:\n${firstChars(input.answerStart, ANSWER_EXCERPT)}`,
    },
  ];
}

const ENCLOSING_PAIRS: readonly (readonly [string, string])[] = [
  ['"', '"'],
  ["'", "'"],
  ['`', '`'],
  ['„', '“'],
  ['‚', '‘'],
  ['«', '»'],
  ['(', ')'],
  ['[', ']'],
  ['{', '}'],
];

/** Removes quotes or brackets around the whole text, but not a pair of which more opens inside. */
function stripEnclosingPairs(text: string): string {
  let current = text;
  while (current.length >= 2) {
    const pair = ENCLOSING_PAIRS.find(([open, close]) => current.startsWith(open) && current.endsWith(close));
    if (!pair) break;
    const inner = current.slice(pair[0].length, current.length - pair[1].length);
    if (inner.includes(pair[0])) break;
    current = inner.trim();
  }
  return current;
}

const FENCE = '```';
const RULE = /^(?:-{3,}|_{3,}|\*{3,})$/;

function firstLine(reply: string): string | null {
  const fenced = reply.startsWith(FENCE);
  for (const line of reply.split(/\r?\n/)) {
    const trimmed = line.trim();
    if (trimmed === '' || trimmed === FENCE || RULE.test(trimmed)) continue;
    if (fenced && trimmed.startsWith(FENCE)) continue;
    return line;
  }
  return null;
}

/** The model's reply as a title of at most 80 characters and 7 words, or null when it is no usable title. */
export function cleanModelTitle(reply: string): string | null {
  const line = firstLine(reply);
  if (line === null) return null;
  let text = line
    .replace(/\s+/g, ' ')
    .replace(/^```.*$/, '')
    .replace(/```$/, '')
    .trim();
  text = stripEnclosingPairs(text);
  text = text.replace(/^tit(?:le|el) *: */i, '');
  text = text
    .replace(/^#{1,6}\s+/, '')
    .replace(/^[-*+]\s+/, '')
    .replace(/^[>|\s]+/, '');
  for (const marker of ['**', '__', '~~']) {
    if (text.startsWith(marker) && text.endsWith(marker) && text.length >= 2 * marker.length + 1) {
      text = text.slice(marker.length, text.length - marker.length).trim();
    }
  }
  text = stripEnclosingPairs(text);
  text = text.replace(/["`„“”«»]/g, ' ').replace(/\s+/g, ' ').trim();
  if (text === '' || text.length > TITLE_MAX_CHARACTERS) return null;
  text = text.replace(/[\s.,;:!?…—-]+$/, '');
  const words = text.split(/\s+/).filter((w) => w !== '');
  return words.length === 0 || words.length > TITLE_MAX_WORDS ? null : text;
}

/** A failure after which the next attempt may still succeed. */
function retryableForTitles(error: unknown): boolean {
  return isNetworkFailure(error) || (error instanceof ChatError && error.retryable);
}

type Route = Omit<TextCompletionRequest, 'messages' | 'signal' | 'reasoningEffort'> & { levels: (string | null)[] };

async function routeOf(input: TitleInput): Promise<Route | null> {
  const quick = input.settings.modelSlots.quick;
  if (quick.model.trim() === '' || !input.settings.advanced.generateTitles) return null;
  if (catalogStore.isManagedProvider(quick.provider)) {
    const baseUrl = serviceBaseUrl(input.settings.service.baseUrl);
    let token: string | null = null;
    try {
      const source = titleTokenSource();
      token = source ? await source(baseUrl) : null;
    } catch {
      // a failed token request is as good as none
    }
    if (!token) return null;
    return {
      baseUrl,
      managed: true,
      authToken: token,
      model: catalogStore.titleModelId() ?? quick.model,
      ...(input.requestGroupId ? { requestGroupId: input.requestGroupId } : {}),
      levels: [null, null],
    };
  }
  const provider = input.settings.providers.find((p) => p.id === quick.provider);
  if (!provider) return null;
  const key = (await getProviderApiKey(provider.id).catch(() => null)) ?? '';
  if (key.trim() === '' && providerKeyRequired(provider.preset, provider.baseUrl)) return null;
  // A provider that refuses the level gets a second try without it.
  return { baseUrl: provider.baseUrl, preset: provider.preset, apiKey: key, model: quick.model, levels: ['low', null] };
}

async function askForTitle(route: Route, messages: RequestMessage[], signal: AbortSignal): Promise<string | null> {
  const { levels, ...request } = route;
  for (const level of levels) {
    if (signal.aborted) return null;
    let reply: string;
    try {
      reply = await streamTextCompletion({ ...request, messages, signal, ...(level ? { reasoningEffort: level } : {}) });
    } catch (error) {
      if (retryableForTitles(error)) continue;
      return null;
    }
    const title = cleanModelTitle(reply);
    if (title !== null) return title;
  }
  return null;
}

/**
 * Asks for and cleans a chat's title within 40 s, then stores it (a store that can take it only
 * later is asked again until it does). `onTitle` hears the title only when the store took it;
 * "set" also when the store kept the user's own title.
 */
export async function generateSessionTitle(input: TitleInput, onTitle: (title: string) => void): Promise<TitleOutcome> {
  const route = await routeOf(input);
  if (!route) return 'retry';
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), NET_PROFILES.title.totalTimeoutMs);
  try {
    const title = await askForTitle(route, titleMessages(input), controller.signal);
    if (title === null) return 'retry';
    let stored: boolean;
    try {
      // In the window's queue of store writes: after the turn that made the session, and again
      // until taken when the store can take it only later.
      stored = await queueLaterWrite(() => setGeneratedTitle(input.sessionId, title));
    } catch {
      return 'refused';
    }
    if (stored) onTitle(title);
    return 'set';
  } finally {
    clearTimeout(timer);
  }
}
