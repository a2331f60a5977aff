import { currentLanguage } from './language';
import { DE, EN, type TextEntry, type TextKey } from './tables';

export { currentLanguage, onLanguageChange, setLanguage, systemLanguage, systemRegion } from './language';
export type { Language } from './language';
export { formatCount, formatPageCount } from './format';
export { DE, EN } from './tables';
export type { TextKey } from './tables';

type Entry<K extends string> = K extends TextKey ? (typeof EN)[K] : string;

/** The entry of the current language; a key no table knows comes back as itself. */
export function translate<K extends TextKey>(key: K): Entry<K>;
export function translate(key: string): TextEntry;
export function translate(key: string): TextEntry {
  const table: Record<string, TextEntry> = currentLanguage() === 'de' ? DE : EN;
  return Object.hasOwn(table, key) ? table[key]! : key;
}
