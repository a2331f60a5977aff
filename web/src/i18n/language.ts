// The page's one current language; every page starts in English until its settings are known.
export type Language = 'en' | 'de';

let current: Language = 'en';
const subscribers = new Set<(language: Language) => void>();

export function currentLanguage(): Language {
  return current;
}

export function setLanguage(language: Language): void {
  if (language === current) return;
  current = language;
  for (const subscriber of [...subscribers]) subscriber(language);
}

/** Registers a subscriber; the returned function removes it. */
export function onLanguageChange(subscriber: (language: Language) => void): () => void {
  subscribers.add(subscriber);
  return () => subscribers.delete(subscriber);
}

function browserLanguage(): string | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator.language;
}

export function systemLanguage(language: string | undefined = browserLanguage()): Language {
  if (!language) return 'en';
  return language.split(/[-_]/)[0]!.toLowerCase() === 'de' ? 'de' : 'en';
}

/** The two-letter region of the browser language, lower case; its likely region when none is written. */
export function systemRegion(language: string | undefined = browserLanguage()): string {
  if (!language) return '';
  try {
    const region = new Intl.Locale(language.replace(/_/g, '-')).maximize().region;
    return region && /^[A-Za-z]{2}$/.test(region) ? region.toLowerCase() : '';
  } catch {
    return '';
  }
}
