// The fixed texts of the sign-in view, the legal links, the account page and the onboarding's
// footer that the interface tables do not hold, in both languages, by the page's language.
import { useSyncExternalStore } from 'react';
import { currentLanguage, onLanguageChange, type Language } from '../../i18n/language';

const EN_TEXTS = {
  signInTitle: 'Get started with Ruva DI',
  signInOrByEmail: 'or by email',
  signInSendLink: 'Send link',
  signInSendAgain: 'Send email again',
  signInOtherAddress: 'Use another email address',
  signInLinkNotWorking: 'Link is not working?',
  signInCodeLabel: 'Code from the website',
  signInConfirmCode: 'Confirm code',
  signInRunning: '…',
  legalNavLabel: 'Legal information',
  legalOpenFailed: 'Could not open link:',
  onboardingFooterNotice: 'Online requests and selected content are sent to AI providers for processing. AI can make mistakes.',
  accountPreparing: 'Preparing…',
};

const DE_TEXTS: typeof EN_TEXTS = {
  signInTitle: "Los geht's mit Ruva DI",
  signInOrByEmail: 'oder per E-Mail',
  signInSendLink: 'Link senden',
  signInSendAgain: 'E-Mail erneut senden',
  signInOtherAddress: 'Andere E-Mail-Adresse verwenden',
  signInLinkNotWorking: 'Link funktioniert nicht?',
  signInCodeLabel: 'Code von der Website',
  signInConfirmCode: 'Code bestätigen',
  signInRunning: '…',
  legalNavLabel: 'Rechtliche Informationen',
  legalOpenFailed: 'Link konnte nicht geöffnet werden:',
  onboardingFooterNotice: 'Online-Anfragen und ausgewählte Inhalte werden zur Bearbeitung an KI-Anbieter gesendet. KI kann Fehler machen.',
  accountPreparing: 'Wird vorbereitet…',
};

export type ViewTexts = typeof EN_TEXTS;
export const VIEW_TEXTS: Record<Language, ViewTexts> = { en: EN_TEXTS, de: DE_TEXTS };

/** The texts of the current language; the component renders again when it changes. */
export function useViewTexts(): ViewTexts {
  return VIEW_TEXTS[useSyncExternalStore(onLanguageChange, currentLanguage)];
}
