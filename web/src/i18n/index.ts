export { currentLanguage, onLanguageChange, setLanguage, systemLanguage, systemRegion } from './language';
export type { Language } from './language';
export { formatCount, formatPageCount } from './format';
export { DE, EN } from './tables';
export type { TextKey } from './tables';
export { hasText, translate, type Translate } from './translate';
export { useTranslate } from './useTranslate';
