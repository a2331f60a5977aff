// Turns the visible conversation into the messages sent to the model: the recent turns with
// their attachments as tagged blocks, or for a text action the fixed rules and the source alone.
import type { ChipId } from '../bridge/shortcuts';
import type { ContextItem } from '../ingestion/contextItems';
import type { ManagedCatalog } from './managedCatalog';
import { MAX_REQUEST_TOKENS, TOKENS_PER_IMAGE, TOKENS_PER_PART, tokensForChars } from './tokenEstimate';
import {
  ACTION_MARKER,
  ACTION_NOTE_PREFIX,
  CONTEXT_NOTE,
  EDIT_RULES,
  answerRules,
  buildAnswerPrompt,
  buildChatSystemPrompt,
  buildEditPrompt,
  languageLabel,
  lengthInstruction,
  renderOutputRules,
  renderReminder,
  responseLimits,
  type ChatPromptSettings,
} from './prompts';
import type { AnswerLimits, MessagePart, RequestMessage } from './streamTypes';

/** What this module reads of a conversation message: the chat's `ChatMessage` fields of the same names. */
export interface HistoryMessage {
  role: 'user' | 'assistant';
  content: string;
  context?: ContextItem[];
  /** The chip whose prompt `content` carries. */
  action?: ChipId;
  actionOutput?: 'text';
  displayContent?: string;
}

export interface ActionSplit {
  task: string;
  note?: string;
  typedSource?: string;
}

export const TEXT_ACTION_NEEDS_SELECTION = 'A text action requires its original text selection.';

/** The request budget of the managed service, in estimated tokens. */
export const MESSAGE_TOKEN_LIMIT = MAX_REQUEST_TOKENS;

export const DEFAULT_IMAGE_HISTORY_TURNS = 10;
const MAX_IMAGE_HISTORY_TURNS = 20;

/**
 * A chip message's parts. Text typed along with the chip is a note when there is material to
 * work on, else the source itself; a chip prompt that does not end with that text is the task alone.
 */
export function splitActionMessage(message: HistoryMessage, context: readonly ContextItem[]): ActionSplit {
  const typed = (message.displayContent ?? '').trim();
  let task = message.content;
  if (message.actionOutput !== 'text' && typed !== '') {
    if (!task.endsWith(typed)) return { task };
    task = task.slice(0, task.length - typed.length).trimEnd();
  }
  return context.length > 0 ? { task, note: typed } : { task, typedSource: typed };
}

/** The last max(1, 2 x previousTurns) messages; a negative count is 0 and a non-number gives one message. */
export function historyWindow<M>(messages: readonly M[], settings: { advanced: { previousTurns?: unknown } }): M[] {
  const turns = settings.advanced.previousTurns;
  const count = typeof turns === 'number' && !Number.isNaN(turns) ? Math.max(1, 2 * Math.floor(Math.max(0, turns))) : 1;
  return messages.slice(-count);
}

/** The catalogue's image window in user turns: floored and kept within 1..20, 10 when it gives none. */
export function imageHistoryTurns(catalog: ManagedCatalog | null | undefined): number {
  const turns = catalog?.system?.image_history_turns;
  if (typeof turns !== 'number' || !Number.isFinite(turns)) return DEFAULT_IMAGE_HISTORY_TURNS;
  return Math.min(MAX_IMAGE_HISTORY_TURNS, Math.max(1, Math.floor(turns)));
}

/** The index of the first user message (counted from 0) whose images and pages still go along. */
function imageStart(userCount: number, turns: number): number {
  return userCount - Math.max(1, Math.floor(turns) || 1);
}

function lastUserIndex(messages: readonly HistoryMessage[]): number {
  for (let i = messages.length - 1; i >= 0; i -= 1) if (messages[i]!.role === 'user') return i;
  return -1;
}

function textActionOf(messages: readonly HistoryMessage[]): HistoryMessage | null {
  const last = messages[lastUserIndex(messages)];
  return last?.action && last.actionOutput === 'text' ? last : null;
}

const sentAsText = (item: ContextItem) => item.kind === 'image' && item.sendAsText === true && typeof item.text === 'string' && item.text !== '';

const attribute = (value: string) => value.replaceAll('"', "'");
const note = (qualifier?: string) => attribute(qualifier ? `${qualifier}, ${CONTEXT_NOTE}` : CONTEXT_NOTE);
const element = (name: string, attributes: [string, string][], body: string | null) => {
  const open = `<${name}${attributes.map(([key, value]) => ` ${key}="${attribute(value)}"`).join('')}>`;
  return body === null ? `${open}\n</${name}>` : `${open}\n${body}\n</${name}>`;
};

/** One tagged block per attachment that goes as text; pictures and refusals make none. */
export function wrapContextBlocks(items: readonly ContextItem[]): string {
  const blocks: string[] = [];
  for (const item of items) {
    switch (item.kind) {
      case 'text':
        blocks.push(element('context', [['source', item.source], ['note', note()]], item.text));
        break;
      case 'file':
        blocks.push(element('file', [['name', item.name], ['note', note(item.truncated ? 'truncated' : undefined)]], item.text));
        break;
      case 'image':
        if (sentAsText(item)) {
          blocks.push(element('file', [['name', item.name], ['note', note(item.textTruncated ? 'truncated' : undefined)]], item.text!));
        }
        break;
      case 'document': {
        const rendered = `${item.pages.length} pages rendered`;
        blocks.push(element('file', [['name', item.name], ['note', note(item.truncated ? `truncated (${rendered})` : rendered)]], null));
        break;
      }
      case 'rejected':
        break;
    }
  }
  return blocks.join('\n\n');
}

const joinNonEmpty = (parts: string[]) => parts.filter((p) => p !== '').join('\n\n');

/** The content of one user message: reminder, body, and its pictures as parts or, outside the image window, by name. */
export function buildUserContent(
  items: readonly ContextItem[],
  text: string,
  includeImages: boolean,
  actionParts: ActionSplit | null,
  reminder: string | null,
): string | MessagePart[] {
  const images = items.filter((item): item is Extract<ContextItem, { kind: 'image' }> => item.kind === 'image' && !sentAsText(item));
  const pages = items.flatMap((item) => (item.kind === 'document' ? item.pages : []));
  const blocks = wrapContextBlocks(items);
  const body = actionParts
    ? joinNonEmpty([
        actionParts.task === '' ? '' : ACTION_MARKER + actionParts.task,
        actionParts.note ? `${ACTION_NOTE_PREFIX} ${actionParts.note}` : '',
        actionParts.typedSource ?? '',
        blocks,
      ])
    : joinNonEmpty([blocks, text]);
  const withReminder = (rest: string) => joinNonEmpty([reminder ?? '', rest]);
  const textContent = withReminder(body);
  if (images.length === 0 && pages.length === 0) return textContent;

  const names = [...images.map((i) => i.name), ...pages.map((p) => p.name)].join(', ');
  if (!includeImages) return joinNonEmpty([textContent, `[Attachment from an earlier turn, no longer included: ${names}]`]);
  const partText = body === '' ? withReminder(names) : textContent;
  return [
    { type: 'text', text: partText === '' ? ' ' : partText },
    ...images.map((i): MessagePart => ({ type: 'image_url', image_url: { url: i.dataUrl } })),
    ...pages.map((p): MessagePart => ({ type: 'image_url', image_url: { url: p.dataUrl } })),
  ];
}

export interface ChatMessagesInput extends ChatPromptSettings {
  /** The attachments of the new question. */
  context: readonly ContextItem[];
  /** The history window (`historyWindow`), ending with the new user message. */
  history: readonly HistoryMessage[];
  /** The catalogue's image window (`imageHistoryTurns`). */
  imageHistoryTurns: number;
}

function textActionMessages(input: ChatMessagesInput, message: HistoryMessage): RequestMessage[] {
  const context = message.context ?? input.context;
  const split = splitActionMessage(message, context);
  let source = split.typedSource ?? '';
  if (source === '') {
    // No selection at all is as unusable as one that is not text.
    if (context.length === 0 || !context.every((item) => item.kind === 'text')) throw new Error(TEXT_ACTION_NEEDS_SELECTION);
    source = context.map((item) => (item as Extract<ContextItem, { kind: 'text' }>).text).join('\n\n');
  }
  const system =
    message.action === 'explain' || message.action === 'summarize'
      ? `${buildAnswerPrompt({ task: split.task, note: split.note ?? null, uiLanguage: languageLabel(input.uiLanguage) })}\n\n## Length\n${lengthInstruction(input.responseLength, input.mode)}`
      : buildEditPrompt({ task: split.task, note: split.note ?? null });
  return [
    { role: 'system', content: system },
    { role: 'user', content: source },
  ];
}

/** The request's messages. Throws `TEXT_ACTION_NEEDS_SELECTION` for a text action without its source. */
export function buildChatMessages(input: ChatMessagesInput): RequestMessage[] {
  const action = textActionOf(input.history);
  if (action) return textActionMessages(input, action);

  const messages: RequestMessage[] = [{ role: 'system', content: buildChatSystemPrompt(input) }];
  const userCount = input.history.filter((m) => m.role === 'user').length;
  const reminder = userCount > 1 ? renderReminder(input) : null;
  const start = imageStart(userCount, input.imageHistoryTurns);
  let k = 0;
  for (const message of input.history) {
    if (message.role === 'assistant') {
      messages.push({ role: 'assistant', content: message.content ?? '' });
      continue;
    }
    const context = message.context ?? (k === 0 ? input.context : []);
    const parts = message.action ? splitActionMessage(message, context) : null;
    const last = k === userCount - 1;
    messages.push({ role: 'user', content: buildUserContent(context, message.content, k >= start, parts, last ? reminder : null) });
    k += 1;
  }
  return messages;
}

export interface AttachmentToLoad {
  /** The message's index in the history window. */
  message: number;
  item: ContextItem;
}

/**
 * The stored attachments to read back before sending: files of every user message in the
 * window, pictures and documents only inside the image window; for a text action only its own message.
 */
export function attachmentsToLoad(history: readonly HistoryMessage[], turns: number): AttachmentToLoad[] {
  const actionIndex = textActionOf(history) ? lastUserIndex(history) : -1;
  const start = imageStart(history.filter((m) => m.role === 'user').length, turns);
  const out: AttachmentToLoad[] = [];
  let k = -1;
  history.forEach((message, index) => {
    if (message.role !== 'user') return;
    k += 1;
    if (actionIndex >= 0 && index !== actionIndex) return;
    for (const item of message.context ?? []) {
      const wanted = item.kind === 'file' || ((item.kind === 'document' || (item.kind === 'image' && !sentAsText(item))) && k >= start);
      if (wanted) out.push({ message: index, item });
    }
  });
  return out;
}

/** The stream's answer limits: none for an edit, else the sentences and characters of the length. */
export function answerLimits(input: ChatMessagesInput): AnswerLimits | null {
  const action = textActionOf(input.history)?.action;
  if (action === 'improve' || action === 'fix') return null;
  const { sentences, characters } = responseLimits(input.responseLength, input.mode);
  return { sentences, characters };
}

/** The rules the stream passes on with the request, by the kind of request. */
export function outputRules(input: ChatMessagesInput): string {
  const action = textActionOf(input.history)?.action;
  if (action === 'improve' || action === 'fix') return EDIT_RULES;
  if (action) return `${answerRules(languageLabel(input.uiLanguage))}\n${lengthInstruction(input.responseLength, input.mode)}`;
  return renderOutputRules(input);
}

/** ceil(characters / 2.3) + 8 per text + 800 per picture. */
export function estimateMessageTokens(messages: readonly RequestMessage[]): number {
  let characters = 0;
  let texts = 0;
  let images = 0;
  for (const message of messages) {
    if (typeof message.content === 'string') {
      characters += message.content.length;
      texts += 1;
      continue;
    }
    for (const part of message.content as unknown[]) {
      if (typeof part !== 'object' || part === null) continue;
      const p = part as { type?: unknown; text?: unknown; image_url?: unknown };
      if (p.type === 'image_url' || p.image_url !== undefined) images += 1;
      else if (p.type === 'text' && typeof p.text === 'string') {
        characters += p.text.length;
        texts += 1;
      }
    }
  }
  return (texts > 0 ? tokensForChars(characters) + TOKENS_PER_PART * texts : 0) + TOKENS_PER_IMAGE * images;
}
