// Entries of the text tables that are functions of their parameters.
import { formatCount, formatMessageCount, formatPageCount } from './format';

export interface PdfTruncation {
  cutAtPage: number;
  includedPages: number;
  totalPages: number;
}

type Pair<F> = { en: F; de: F };

export const modelEndpointMissing: Pair<(model: string) => string> = {
  en: (m) => `Model "${m}" or endpoint not found. Check the model name and Base URL.`,
  de: (m) => `Modell „${m}“ oder Endpunkt nicht gefunden. Prüfe Modellname und Basis-URL.`,
};

export const modelNoVision: Pair<(model: string) => string> = {
  en: (m) => `Model "${m}" does not accept image context. Choose a model with vision support.`,
  de: (m) => `Modell „${m}“ akzeptiert keinen Bildkontext. Wähle ein bildfähiges Modell.`,
};

export const webSearchUnsupported: Pair<(model: string) => string> = {
  en: (m) =>
    `Model "${m}" or the configured provider does not support integrated web search. Disable web search or choose a Responses-compatible model.`,
  de: (m) =>
    `Das Modell „${m}“ oder der konfigurierte Anbieter unterstützt keine integrierte Websuche. Deaktiviere die Websuche oder wähle ein kompatibles Modell.`,
};

export const fileTooLarge: Pair<(size: string | number, limit: string | number) => string> = {
  en: (size, limit) => `File is too large (${size} MB). Files up to ${limit} MB are supported.`,
  de: (size, limit) =>
    `Die Datei ist zu groß (${size} MB). Unterstützt werden Dateien bis ${limit} MB.`,
};

export const attachmentLimitReached: Pair<(limit: number) => string> = {
  en: (limit) => `Only ${limit} ${limit === 1 ? 'file' : 'files'} can be attached to one question. The others were left out.`,
  de: (limit) => `An eine Frage lassen sich höchstens ${limit} ${limit === 1 ? 'Datei' : 'Dateien'} anhängen. Die übrigen wurden weggelassen.`,
};

export const unsupportedBinary: Pair<(extension?: string) => string> = {
  en: (ext) =>
    `Binary file${ext ? ` (.${ext})` : ''} is not supported. This format cannot yet be read as AI context.`,
  de: (ext) =>
    `Binärdatei${ext ? ` (.${ext})` : ''} wird nicht unterstützt und kann noch nicht als KI-Kontext gelesen werden.`,
};

export const truncated: Pair<(size: string | number, limit: string | number) => string> = {
  en: (size, limit) => `[… truncated: file is ${size} KB; only the first ${limit} KB were sent]`,
  de: (size, limit) =>
    `[… gekürzt: Datei ist ${size} KB groß; nur die ersten ${limit} KB wurden gesendet]`,
};

export const imageTooLarge: Pair<(limit: string | number) => string> = {
  en: (limit) => `Image is larger than ${limit} MB even after scaling.`,
  de: (limit) => `Das Bild ist auch nach der Verkleinerung größer als ${limit} MB.`,
};

export const pdfTruncatedNotice: Pair<(t: PdfTruncation) => string> = {
  en: (t) =>
    `This PDF was shortened from page ${formatCount(t.cutAtPage, 'en')} onward; ${formatCount(t.includedPages, 'en')} of the ${formatPageCount(t.totalPages, 'en')} are included in full.`,
  de: (t) =>
    `Die PDF wurde ab Seite ${formatCount(t.cutAtPage, 'de')} gekürzt; ${formatCount(t.includedPages, 'de')} von insgesamt ${formatPageCount(t.totalPages, 'de')} sind vollständig enthalten.`,
};

export const fileNoText: Pair<(extension: string) => string> = {
  en: (ext) => `.${ext}-file contains no readable text.`,
  de: (ext) => `Die .${ext}-Datei enthält keinen lesbaren Text.`,
};

export const fileUnreadable: Pair<(name: string) => string> = {
  en: (name) => `${name} could not be read.`,
  de: (name) => `${name} konnte nicht gelesen werden.`,
};

export const fileReadFailed: Pair<(name: string, reason: string) => string> = {
  en: (name, reason) => `${name} could not be read: ${reason}`,
  de: (name, reason) => `${name} konnte nicht gelesen werden: ${reason}`,
};

export const officeUnsupported: Pair<(extension: string) => string> = {
  en: (ext) => `File type .${ext || '?'} is not supported.`,
  de: (ext) => `Dateityp .${ext || '?'} wird nicht unterstützt.`,
};

export const docNoStream: Pair<(stream: string) => string> = {
  en: (stream) => `DOC contains no ${stream} stream.`,
  de: (stream) => `DOC enthält keinen ${stream}-Datenstrom.`,
};

export const onboardingResendCountdown: Pair<(seconds: number) => string> = {
  en: (s) => `Send again in ${s}s`,
  de: (s) => `Erneut senden in ${s}s`,
};

export const onboardingTryTip: Pair<(shortcut: string) => string> = {
  en: (shortcut) => `Tip: Select some text now and press ${shortcut}.`,
  de: (shortcut) => `Tipp: Markiere jetzt einen Text und drücke ${shortcut}.`,
};

export const onboardingStartupStaysOff: Pair<(reason: string) => string> = {
  en: (reason) => `Windows startup stays off: ${reason}`,
  de: (reason) => `Windows-Autostart bleibt aus: ${reason}`,
};

export const confirmAccountSwitchTitle: Pair<(email?: string) => string> = {
  en: (email) => (email ? `Switch to ${email}?` : 'Switch to another account?'),
  de: (email) => (email ? `Zu ${email} wechseln?` : 'Zu einem anderen Konto wechseln?'),
};

export const confirmChipResetTitle: Pair<(name: string) => string> = {
  en: (name) => `Reset “${name}”?`,
  de: (name) => `„${name}“ zurücksetzen?`,
};

export const confirmProviderDeleteTitle: Pair<(name: string) => string> = {
  en: (name) => `Delete ${name}?`,
  de: (name) => `${name} löschen?`,
};

export const providerDeleteLabel: Pair<(name: string) => string> = {
  en: (name) => `Delete ${name}`,
  de: (name) => `${name} löschen`,
};

export const providerApiKeyLabel: Pair<(name: string) => string> = {
  en: (name) => `${name} API key`,
  de: (name) => `${name} API-Schlüssel`,
};

export const providerCheckLabel: Pair<(name: string) => string> = {
  en: (name) => `Check ${name}`,
  de: (name) => `${name} prüfen`,
};

const CHECK_RESULTS: Record<string, [string, string]> = {
  ok: ['The provider accepted the API key.', 'Der Anbieter hat den API-Schlüssel angenommen.'],
  reachable: [
    'Reachable. This server does not check keys on its model list.',
    'Erreichbar. Dieser Server prüft Schlüssel bei der Modellliste nicht.',
  ],
  invalid_endpoint: [
    'This address is not allowed. Use HTTPS or a local address.',
    'Diese Adresse ist nicht erlaubt. Verwende HTTPS oder eine lokale Adresse.',
  ],
  missing_key: ['No API key saved yet.', 'Es ist noch kein API-Schlüssel gespeichert.'],
  key_invalid: ['The provider rejected the API key.', 'Der Anbieter hat den API-Schlüssel abgelehnt.'],
  quota_exhausted: [
    'The provider account has no credit left.',
    'Beim Anbieter ist kein Guthaben mehr vorhanden.',
  ],
  endpoint_missing: [
    'Address not found. Does it end with /v1?',
    'Adresse nicht gefunden. Endet sie auf /v1?',
  ],
  redirect: [
    'The provider redirected the request. Redirects are not followed.',
    'Der Anbieter hat die Anfrage umgeleitet. Umleitungen werden nicht verfolgt.',
  ],
  rate_limited: [
    'The provider is limiting requests right now.',
    'Der Anbieter begrenzt gerade die Anfragen.',
  ],
  unreachable: ['The provider could not be reached.', 'Der Anbieter war nicht erreichbar.'],
};

// The fallback keeps "{status}" for the caller to fill in.
export const providerCheckResult: Pair<(code: string) => string> = {
  en: (code) =>
    Object.hasOwn(CHECK_RESULTS, code)
      ? CHECK_RESULTS[code]![0]
      : 'The provider refused the request (HTTP {status}).',
  de: (code) =>
    Object.hasOwn(CHECK_RESULTS, code)
      ? CHECK_RESULTS[code]![1]
      : 'Der Anbieter hat die Anfrage abgelehnt (HTTP {status}).',
};

export const historyMessageCount: Pair<(count: number) => string> = {
  en: (count) => formatMessageCount(count, 'en'),
  de: (count) => formatMessageCount(count, 'de'),
};
