// The legal documents on the website and the footer that links them. The website's base URL is
// fixed by the build; a document opens in the browser at <website>/<de|en>/<document>.html.
import { useState, type ReactElement } from 'react';
import { openExternalUrl } from '../../bridge/windows';
import { currentLanguage, type Language } from '../../i18n/language';
import { useTranslate } from '../../i18n/useTranslate';
import { useViewTexts } from './viewTexts';

export const WEBSITE_BASE_URL = 'https://ruvadi.app';

/** A document's file name per interface language. */
export interface LegalDocument {
  de: string;
  en: string;
}

export const LEGAL_TERMS: LegalDocument = { de: 'agb', en: 'terms' };
export const LEGAL_PRIVACY: LegalDocument = { de: 'datenschutz', en: 'privacy' };

export function legalDocumentUrl(document: LegalDocument, language: Language = currentLanguage()): string {
  return `${WEBSITE_BASE_URL}/${language}/${document[language]}.html`;
}

/** Terms and privacy below a form; a link that does not open is shown with its URL. */
export function LegalLinks(): ReactElement {
  const t = useTranslate();
  const v = useViewTexts();
  const [failed, setFailed] = useState<string | null>(null);
  const open = (document: LegalDocument) => {
    const url = legalDocumentUrl(document);
    setFailed(null);
    openExternalUrl(url).catch(() => setFailed(url));
  };
  const link = (document: LegalDocument, label: string) => (
    <a
      href={legalDocumentUrl(document)}
      onClick={(e) => {
        e.preventDefault();
        open(document);
      }}
    >
      {label}
    </a>
  );
  return (
    <nav className="legal-links" aria-label={v.legalNavLabel}>
      {link(LEGAL_TERMS, t('legalTerms'))}
      <span aria-hidden="true">·</span>
      {link(LEGAL_PRIVACY, t('legalPrivacy'))}
      {failed ? (
        <p className="legal-open-failed" role="alert">
          {v.legalOpenFailed} {failed}
        </p>
      ) : null}
    </nav>
  );
}
