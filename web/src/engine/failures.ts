// Turns a provider's refusal into a provider-neutral failure code. Providers word their
// refusals differently, so the status and the catalogue's signal words decide, in one order.
import { failureSignals, type FailureSignalGroup } from './catalog';
import { firstChars, longerThan } from '../text/characters';

export type FailureCode =
  | 'redirect'
  | 'quota_exhausted'
  | 'key_invalid'
  | 'model_missing'
  | 'format_rejected'
  | 'endpoint_missing'
  | 'too_large'
  | 'rate_limited'
  | 'provider_failed';

export interface ProviderFailure {
  code: FailureCode;
  retryable: boolean;
  /** The HTTP status; null for a stream error that carried none. */
  status: number | null;
}

export interface ParsedProviderError {
  codes: string[];
  message: string;
}

const PARSE_LIMIT = 4096;
export const ERROR_BODY_LIMIT = 65_536;
const DETAIL_LIMIT = 300;

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

function parseErrorObject(body: Record<string, unknown>): ParsedProviderError {
  const inner = isObject(body.error) ? body.error : {};
  const codes = [body.code, body.type, inner.code, inner.type].filter(nonBlank).map((c) => c.trim().toLowerCase());
  const detail = body.detail;
  const detailText = typeof detail === 'string' ? detail : typeof detail === 'object' && detail !== null ? JSON.stringify(detail) : undefined;
  const message = [body.message, inner.message, typeof body.error === 'string' ? body.error : undefined, detailText]
    .filter(nonBlank)
    .map((part) => part.trim())
    .join(' ')
    .toLowerCase();
  return { codes, message };
}

export function parseProviderError(text: string): ParsedProviderError {
  // A longer JSON body, cut here, no longer parses and is read as plain text.
  const head = firstChars(text, PARSE_LIMIT);
  let value: unknown;
  try {
    value = JSON.parse(head);
  } catch {
    return { codes: [], message: head.toLowerCase() };
  }
  if (!isObject(value)) return { codes: [], message: typeof value === 'string' ? value.toLowerCase() : head.toLowerCase() };
  return parseErrorObject(value);
}

function groupMatches(group: FailureSignalGroup, parsed: ParsedProviderError, byMessage: boolean): boolean {
  if (parsed.codes.some((code) => group.codes.includes(code))) return true;
  if (!byMessage || parsed.message === '') return false;
  return group.messages.some((words) => words.length > 0 && words.every((word) => parsed.message.includes(word)));
}

function classifyParsed(status: number, parsed: ParsedProviderError): Omit<ProviderFailure, 'status'> {
  const fail = (code: FailureCode, retryable = false) => ({ code, retryable });
  if (status >= 300 && status <= 399) return fail('redirect');
  if (groupMatches(failureSignals.quota, parsed, true)) return fail('quota_exhausted');
  if (status === 401) return fail('key_invalid');
  if (status === 402) return fail('quota_exhausted');
  if ([400, 404, 422].includes(status) && groupMatches(failureSignals.model, parsed, true)) return fail('model_missing');
  if (status === 415 || ([400, 422].includes(status) && groupMatches(failureSignals.format, parsed, true))) {
    return fail('format_rejected');
  }
  // Message words of the key group are too loose: a 403 counts as a bad key by its code only.
  if (status === 403 && groupMatches(failureSignals.key, parsed, false)) return fail('key_invalid');
  if (status === 404) return fail('endpoint_missing');
  if (status === 413) return fail('too_large');
  if (status === 429) return fail('rate_limited', true);
  if (status === 408 || (status >= 500 && status <= 599)) return fail('provider_failed', true);
  return fail('provider_failed');
}

export function classifyProviderFailure(status: number, body: string): ProviderFailure {
  return { ...classifyParsed(status, parseProviderError(body)), status };
}

/** A stream's error event: its status comes from error.code when that is an HTTP status. */
export function classifyStreamError(event: unknown): ProviderFailure {
  const object = isObject(event) ? event : {};
  const code = isObject(object.error) ? object.error.code : undefined;
  const status = typeof code === 'number' && Number.isInteger(code) && code >= 100 && code <= 599 ? code : 0;
  return { ...classifyParsed(status, parseErrorObject(object)), status: status === 0 ? null : status };
}

/** At most about 64 KiB of an error body as text; the body is cancelled afterwards. */
export async function readErrorBody(response: Response): Promise<string> {
  if (!response.body) return '';
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  let bytes = 0;
  try {
    while (bytes < ERROR_BODY_LIMIT) {
      const { done, value } = await reader.read();
      if (done) break;
      bytes += value.byteLength;
      text += decoder.decode(value, { stream: true });
    }
  } catch {
    // what was read stands
  }
  text += decoder.decode();
  await reader.cancel().catch(() => {});
  return text;
}

/** Every occurrence of the trimmed secret replaced, so an echoed key never travels further. */
export function redactSecret(text: string, secret: string | null | undefined): string {
  const trimmed = (secret ?? '').trim();
  return trimmed === '' ? text : text.split(trimmed).join('[redacted]');
}

export async function describeProviderFailure(
  response: Response,
  key?: string | null,
): Promise<{ failure: ProviderFailure; detail: string }> {
  const text = await readErrorBody(response);
  const failure = classifyProviderFailure(response.status, text);
  const flat = redactSecret(text, key).replace(/\s+/g, ' ').trim();
  const detail = longerThan(flat, DETAIL_LIMIT) ? `${firstChars(flat, DETAIL_LIMIT)}…` : flat;
  return { failure, detail };
}
