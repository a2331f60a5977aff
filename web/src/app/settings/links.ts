// The addresses the panel opens in the browser: the support mail and the legal documents.
import { openExternalUrl } from '../../bridge';
import { translate } from '../../i18n/translate';
import { notify } from '../../notices';

export const SUPPORT_EMAIL = 'support@ruvadi.app';
export const WEBSITE_BASE_URL = 'https://ruvadi.app';

export type LegalDocument = 'terms' | 'privacy' | 'legal-notice' | 'withdrawal' | 'license';

const GERMAN_NAMES: Record<LegalDocument, string> = {
  terms: 'agb',
  privacy: 'datenschutz',
  'legal-notice': 'impressum',
  withdrawal: 'widerruf',
  license: 'lizenzhinweise',
};

/** <website>/<language>/<document>.html in the interface language. */
export function legalDocumentUrl(document: LegalDocument, language: string): string {
  const de = language === 'de';
  return `${WEBSITE_BASE_URL}/${de ? 'de' : 'en'}/${de ? GERMAN_NAMES[document] : document}.html`;
}

export function openLegalDocument(document: LegalDocument, language: string): void {
  void openExternalUrl(legalDocumentUrl(document, language)).catch(() => {});
}

export async function openSupportMail(): Promise<void> {
  try {
    await openExternalUrl(`mailto:${SUPPORT_EMAIL}`);
  } catch {
    notify({ key: 'support-open-failed', kind: 'error', text: String(translate('supportOpenFailed')) });
  }
}
