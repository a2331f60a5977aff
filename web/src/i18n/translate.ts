// Looking keys up in the text tables, for the current language or a given one.
import { currentLanguage, type Language } from './language';
import { DE, EN, type TextEntry, type TextKey } from './tables';

type Entry<K extends string> = K extends TextKey ? (typeof EN)[K] : string;

/** The entry of a key; a key no table knows comes back as itself. */
export interface Translate {
  <K extends TextKey>(key: K): Entry<K>;
  (key: string): TextEntry;
}

function tableTranslator(table: Record<string, TextEntry>): Translate {
  return ((key: string) => (Object.hasOwn(table, key) ? table[key]! : key)) as Translate;
}

// One function per language, so a component that passes it on changes its props exactly
// when the language changes.
const TRANSLATORS: Record<Language, Translate> = { en: tableTranslator(EN), de: tableTranslator(DE) };

/** Whether the text tables hold this key (German holds every English key). */
export function hasText(key: string): boolean {
  return Object.hasOwn(EN, key);
}

export function translatorFor(language: Language): Translate {
  return TRANSLATORS[language];
}

/** The entry of the current language; a key no table knows comes back as itself. */
export function translate<K extends TextKey>(key: K): Entry<K>;
export function translate(key: string): TextEntry;
export function translate(key: string): TextEntry {
  return translatorFor(currentLanguage())(key);
}
