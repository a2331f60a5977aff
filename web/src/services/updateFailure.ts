// Why an update check failed, in the few words the diagnostics log keeps: the first rule that
// applies wins, and texts are compared in lower case.

export interface UpdateFailure {
  reason: string;
  detail: string;
  status: number | null;
}

const MAX_CAUSE_DEPTH = 4;

function statusOf(value: unknown): number | null {
  if (typeof value === 'number' && Number.isInteger(value)) return value >= 400 && value <= 599 ? value : null;
  if (typeof value === 'string' && /^\d{3}$/.test(value.trim())) {
    const n = Number(value.trim());
    return n >= 400 && n <= 599 ? n : null;
  }
  return null;
}

/** A 4xx/5xx status on the error or on one of up to four nested causes. */
function nestedStatus(error: unknown): number | null {
  let current = error;
  for (let depth = 0; depth <= MAX_CAUSE_DEPTH && typeof current === 'object' && current !== null; depth += 1) {
    const record = current as Record<string, unknown>;
    for (const key of ['status', 'statusCode', 'status_code']) {
      const status = statusOf(record[key]);
      if (status !== null) return status;
    }
    current = record.cause;
  }
  return null;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

type Rule = readonly [reason: string, detail: string, matches: (message: string) => boolean];

const anyOf = (...words: string[]) => (message: string) => words.some((w) => message.includes(w));

const MESSAGE_RULES: readonly Rule[] = [
  ['timeout', 'timeout', anyOf('timed out', 'deadline has elapsed')],
  ['http_error', 'release_not_found', anyOf('could not fetch a valid release json from the remote')],
  [
    'signature_invalid',
    'signature_verification',
    (m) =>
      /signature[^.!?]*(failed|verification|mismatch|invalid|untrusted|could not be decoded)/.test(m) ||
      anyOf('untrusted signature', 'invalid encoding in minisign data', 'unexpected signature algorithm')(m),
  ],
  ['invalid_feed', 'feed_shape', (m) => /at line \d+ column \d+/.test(m)],
  ['invalid_feed', 'feed_decode', anyOf('error decoding response body')],
  ['no_release', 'platform_missing', (m) => /found in the response ["'`]?platforms["'`]? object/.test(m)],
  ['config_error', 'endpoints_missing', anyOf('does not have any endpoints set')],
  ['config_error', 'insecure_endpoint', anyOf('must use a secure protocol')],
  ['config_error', 'platform_unsupported', anyOf('unsupported application architecture', 'unsupported os, expected one of')],
  [
    'config_error',
    'url_invalid',
    anyOf('relative url without a base', 'empty host', 'invalid ipv4 address', 'invalid ipv6 address', 'invalid port number'),
  ],
  ['config_error', 'builder_error', anyOf('builder error')],
  [
    'network_unreachable',
    'transport',
    anyOf('error sending request', 'error following redirect', 'error upgrading connection', 'request or response body error'),
  ],
];

export function classifyUpdateFailure(error: unknown): UpdateFailure {
  const message = messageOf(error).toLowerCase();
  const status = nestedStatus(error) ?? statusOf(/http status (?:client|server) error \((\d{3})/.exec(message)?.[1]);
  if (status !== null) return { reason: 'http_error', detail: 'http_status', status };
  if (error instanceof TypeError && anyOf('failed to fetch', 'networkerror', 'load failed')(message)) {
    return { reason: 'network_unreachable', detail: 'fetch_failed', status: null };
  }
  for (const [reason, detail, matches] of MESSAGE_RULES) {
    if (matches(message)) return { reason, detail, status: null };
  }
  return { reason: 'unknown', detail: 'unknown', status: null };
}

/** The warning line of a failed automatic check. */
export function updateFailureLine(failure: UpdateFailure): string {
  return `automatic update check failed: reason=${failure.reason} status=${failure.status ?? 'none'} detail=${failure.detail}`;
}
