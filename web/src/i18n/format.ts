import type { Language } from './language';

/** A count for display: rounded, never negative, with the language's digit grouping. */
export function formatCount(value: number, language: Language): string {
  const n = Math.max(0, Math.round(Number.isFinite(value) ? value : 0));
  return new Intl.NumberFormat(language === 'de' ? 'de-DE' : 'en-US').format(n);
}

const WORDS = {
  page: { en: ['page', 'pages'], de: ['Seite', 'Seiten'] },
  message: { en: ['message', 'messages'], de: ['Nachricht', 'Nachrichten'] },
} as const;

/** A count and its noun, singular for exactly 1. */
function countedWord(count: number, language: Language, noun: keyof typeof WORDS): string {
  const [one, many] = WORDS[noun][language === 'de' ? 'de' : 'en'];
  return `${formatCount(count, language)} ${count === 1 ? one : many}`;
}

export const formatPageCount = (count: number, language: Language): string => countedWord(count, language, 'page');
export const formatMessageCount = (count: number, language: Language): string => countedWord(count, language, 'message');
