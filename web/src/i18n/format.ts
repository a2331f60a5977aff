import type { Language } from './language';

/** A count for display: rounded, never negative, with the language's digit grouping. */
export function formatCount(value: number, language: Language): string {
  const n = Math.max(0, Math.round(Number.isFinite(value) ? value : 0));
  return new Intl.NumberFormat(language === 'de' ? 'de-DE' : 'en-US').format(n);
}

export function formatPageCount(count: number, language: Language): string {
  const word =
    language === 'de' ? (count === 1 ? 'Seite' : 'Seiten') : count === 1 ? 'page' : 'pages';
  return `${formatCount(count, language)} ${word}`;
}
