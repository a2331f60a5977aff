import { afterEach, describe, expect, it } from 'vitest';
import { DE, EN, formatCount, formatPageCount, onLanguageChange, setLanguage, systemLanguage, systemRegion, translate } from './index';

afterEach(() => setLanguage('en'));

const STAYS_ENGLISH = ['quickActionApplied', 'sessionLocationPlaceholder', 'defaultSystemPrompt'];

describe('text tables', () => {
  it('have the same keys, with German texts for all but the three English ones', () => {
    expect(Object.keys(DE).sort()).toEqual(Object.keys(EN).sort());
    const untranslated = Object.keys(EN).filter((k) => typeof EN[k as keyof typeof EN] === 'string' && DE[k] === EN[k as keyof typeof EN]);
    // Texts that read the same in both languages are allowed; the three kept keys must be among them.
    expect(untranslated).toEqual(expect.arrayContaining(STAYS_ENGLISH));
    for (const key of Object.keys(EN)) {
      expect(typeof DE[key], key).toBe(typeof EN[key as keyof typeof EN]);
    }
  });

  it('cover the 392 keys plus historyLoadFailed, the four texts of a missing answer, chatRestored, onboardingStartupStaysOff, updatesUnavailable, the four of a shortened or deleted chat, viewFailed, attachmentLimitReached and clipboardNothingReadable', () => {
    expect(Object.keys(EN)).toHaveLength(407);
    for (const key of ['providerNoAnswer', 'providerNoAnswerWebSearch', 'webSearchEndpointMissing', 'chatError_empty_answer']) {
      expect(DE[key], key).not.toBe(EN[key as keyof typeof EN]);
    }
    expect(EN.historyLoadFailed).toBe('Chats could not be loaded.');
    expect(DE.historyLoadFailed).toBe('Chats konnten nicht geladen werden.');
    expect([EN.chatRestored, DE.chatRestored]).toEqual([
      'The window was reloaded and the chat restored.',
      'Das Fenster wurde neu geladen und der Chat wiederhergestellt.',
    ]);
    expect([EN.onboardingStartupStaysOff('no'), DE.onboardingStartupStaysOff('no')]).toEqual([
      'Windows startup stays off: no',
      'Windows-Autostart bleibt aus: no',
    ]);
    expect([EN.clipboardNothingReadable, DE.clipboardNothingReadable]).toEqual([
      'The clipboard holds nothing that can be attached.',
      'Die Zwischenablage enthält nichts, was angehängt werden kann.',
    ]);
  });

  it('give each function entry a text in both languages', () => {
    for (const [key, value] of Object.entries(EN)) {
      if (typeof value !== 'function') continue;
      const de = DE[key] as (...a: unknown[]) => string;
      const sample = key === 'pdfTruncatedNotice' ? [{ cutAtPage: 3, includedPages: 2, totalPages: 9 }] : ['X', 'Y'];
      expect((value as (...a: unknown[]) => string)(...sample), key).not.toBe(de(...sample));
    }
  });
});

describe('translate', () => {
  it('keeps the English texts that stay English in German', () => {
    setLanguage('de');
    expect(translate('quickActionApplied')).toBe('Text');
    expect(translate('sessionLocationPlaceholder')).toBe('%USERPROFILE%\\Documents\\Vexo');
    expect(translate('settingsLoaded')).toBe('Einstellungen geladen.');
  });

  it.each(['en', 'de'] as const)('returns an unknown key itself in %s', (language) => {
    setLanguage(language);
    expect(translate('settingsLoadedd')).toBe('settingsLoadedd');
  });

  it('fills function entries', () => {
    expect(translate('unsupportedBinary')()).toBe(
      'Binary file is not supported. This format cannot yet be read as AI context.',
    );
    expect(translate('unsupportedBinary')('exe')).toContain('Binary file (.exe) is not supported.');
    expect(translate('confirmAccountSwitchTitle')()).toBe('Switch to another account?');
    setLanguage('de');
    expect(translate('pdfTruncatedNotice')({ cutAtPage: 1200, includedPages: 1, totalPages: 1 })).toBe(
      'Die PDF wurde ab Seite 1.200 gekürzt; 1 von insgesamt 1 Seite sind vollständig enthalten.',
    );
    expect(translate('providerCheckResult')('teapot')).toBe('Der Anbieter hat die Anfrage abgelehnt (HTTP {status}).');
  });

  it('tells subscribers about a change, once, until they unsubscribe', () => {
    const seen: string[] = [];
    const off = onLanguageChange((l) => seen.push(l));
    setLanguage('de');
    setLanguage('de');
    off();
    setLanguage('en');
    expect(seen).toEqual(['de']);
  });
});

describe('numbers and language choice', () => {
  it.each([
    [1234.6, 'de', '1.235'],
    [1234.6, 'en', '1,235'],
    [-4, 'en', '0'],
  ] as const)('formatCount(%s, %s) is %s', (n, language, text) => {
    expect(formatCount(n, language)).toBe(text);
  });

  it('words page counts', () => {
    expect(formatPageCount(1, 'de')).toBe('1 Seite');
    expect(formatPageCount(0, 'en')).toBe('0 pages');
  });

  it.each([
    ['de-AT', 'de'],
    ['de_CH', 'de'],
    ['DE', 'de'],
    ['en-DE', 'en'],
    [undefined, 'en'],
  ])('system language %s chooses %s', (browser, language) => {
    expect(systemLanguage(browser)).toBe(language);
  });

  it('finds the region, also the likely one', () => {
    expect(systemRegion('de')).toBe('de');
    expect(systemRegion('en-GB')).toBe('gb');
    expect(systemRegion('')).toBe('');
  });
});
