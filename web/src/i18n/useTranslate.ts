import { useSyncExternalStore } from 'react';
import { currentLanguage, onLanguageChange } from './language';
import { translatorFor, type Translate } from './translate';

/** The translate function of the page's language; the component renders again when the language changes. */
export function useTranslate(): Translate {
  return translatorFor(useSyncExternalStore(onLanguageChange, currentLanguage));
}
