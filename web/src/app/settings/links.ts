// The addresses the panel opens in the browser: the support mail and the legal documents.
import { openExternalUrl } from '../../bridge';
import { translate } from '../../i18n/translate';
import { notify } from '../../notices';
import { LEGAL_PRIVACY, LEGAL_TERMS, legalDocumentUrl, type LegalDocument } from '../account/legalLinks';

export const SUPPORT_EMAIL = 'support@ruvadi.app';

export const LEGAL_DOCUMENTS = {
  terms: LEGAL_TERMS,
  privacy: LEGAL_PRIVACY,
  legalNotice: { de: 'impressum', en: 'legal-notice' },
  withdrawal: { de: 'widerruf', en: 'withdrawal' },
  licenses: { de: 'lizenzhinweise', en: 'license' },
} as const satisfies Record<string, LegalDocument>;

export function openLegalDocument(document: LegalDocument, language: string): void {
  void openExternalUrl(legalDocumentUrl(document, language === 'de' ? 'de' : 'en')).catch(() => {});
}

export async function openSupportMail(): Promise<void> {
  try {
    await openExternalUrl(`mailto:${SUPPORT_EMAIL}`);
  } catch {
    notify({ key: 'support-open-failed', kind: 'error', text: String(translate('supportOpenFailed')) });
  }
}
