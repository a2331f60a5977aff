// The title a chat shows before the model names it.
import { translate } from '../i18n/translate';
import type { AppSettings } from '../settings/defaults';
import type { ChatMessage } from './chatMessage';
import { firstChars, longerThan } from '../text/characters';

export const NEW_CHAT_TITLE = 'Neuer Chat';
const TITLE_LIMIT = 80;
const TITLE_CUT = 77;

const CHIP_TEXT = { improve: 'chipImprove', summarize: 'chipSummarize', explain: 'chipExplain', fix: 'chipFix' } as const;

/** A chip's own trimmed label, else its interface text. */
export function chipLabel(chipId: keyof typeof CHIP_TEXT, chips: AppSettings['promptChips'] = []): string {
  const label = chips.find((c) => c.id === chipId)?.label?.trim();
  return label ? label : String(translate(CHIP_TEXT[chipId]));
}

/** The chip's label or text for a chip question, else the question cut to 80 characters. */
export function provisionalTitle(messages: readonly ChatMessage[], chips: AppSettings['promptChips'] = []): string {
  const first = messages.find((m) => m.role === 'user');
  if (!first) return NEW_CHAT_TITLE;
  if (first.action) return chipLabel(first.action, chips);
  const text = first.content.trim();
  if (text === '') return NEW_CHAT_TITLE;
  return longerThan(text, TITLE_LIMIT) ? `${firstChars(text, TITLE_CUT).trimEnd()}…` : text;
}

/** The question a title is asked for: a chip's text context, else what was typed. */
export function firstQuestionOf(message: ChatMessage | undefined): string {
  if (!message) return '';
  if (!message.action) return message.content.trim();
  const texts = (message.context ?? []).flatMap((item) => (item.kind === 'text' ? [item.text] : [])).join('\n');
  if (texts.trim() !== '') return texts.trim();
  if (message.actionOutput === 'text') return (message.displayContent ?? '').trim();
  return message.content.trim();
}
