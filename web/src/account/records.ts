// The service's account records as the pages accept them; every failure names the field and a
// German reason, as the other response checks do.
import { ApiContractError } from '../engine/contracts';

export interface AccountRecord {
  user_id: string;
  email: string | null;
  contract_version?: number;
  beta?: boolean;
  status_message?: string | null;
}

export const ACCOUNT_CONTRACT_VERSION = 1;

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);

export function checkAccountRecord(value: unknown): AccountRecord {
  if (!isObject(value)) throw new ApiContractError('account', 'muss ein JSON-Objekt sein');
  if (typeof value.user_id !== 'string' || value.user_id.trim() === '') throw new ApiContractError('user_id', 'muss ein nicht-leerer String sein');
  if (!('email' in value)) throw new ApiContractError('account', 'Pflichtfeld fehlt');
  if (value.email !== null && typeof value.email !== 'string') throw new ApiContractError('email', 'muss String oder null sein');
  const record: AccountRecord = { user_id: value.user_id, email: value.email };
  if ('contract_version' in value) {
    const version = value.contract_version;
    if (!Number.isInteger(version) || (version as number) < 1) throw new ApiContractError('contract_version', 'muss eine positive Ganzzahl sein');
    if (version !== ACCOUNT_CONTRACT_VERSION) throw new ApiContractError('contract_version', `nicht unterstützt (erwartet ${ACCOUNT_CONTRACT_VERSION})`);
    for (const key of ['user_id', 'email', 'beta', 'status_message']) {
      if (!(key in value)) throw new ApiContractError(key, 'aktuelles Pflichtfeld fehlt');
    }
    record.contract_version = version as number;
  }
  if ('beta' in value) {
    if (typeof value.beta !== 'boolean') throw new ApiContractError('beta', 'muss boolean sein');
    record.beta = value.beta;
  }
  if ('status_message' in value) {
    if (value.status_message !== null && typeof value.status_message !== 'string') throw new ApiContractError('status_message', 'muss String oder null sein');
    record.status_message = value.status_message;
  }
  return record;
}

export interface AccountExport {
  schema_version: 1;
  exported_at: string;
  readme: string;
  account: Json;
  operational: Json;
  legal_retention: Json;
  excluded: Record<string, string>;
}

export const EXPORT_README =
  'This file is your Ruva DI account export. "account" holds your profile data; "operational" holds the data used to provide the service; ' +
  '"legal_retention" holds records kept because the law requires it; "excluded" says what this export leaves out. ' +
  'Your local chats and attachments are not part of it: they stay on this computer. Keep this file secure, as it may contain personal data.';

const SECRET_WORDS = ['token', 'secret', 'password', 'apikey', 'api_key', 'api-key', 'authorization', 'cookie', 'credential', 'signature'];

function holdsSecretKey(value: unknown): boolean {
  if (Array.isArray(value)) return value.some(holdsSecretKey);
  if (!isObject(value)) return false;
  return Object.entries(value).some(([key, inner]) => {
    const lower = key.toLowerCase();
    return SECRET_WORDS.some((word) => lower.includes(word)) || holdsSecretKey(inner);
  });
}

export function checkAccountExport(value: unknown): AccountExport {
  if (!isObject(value)) throw new ApiContractError('account_export', 'muss ein JSON-Objekt sein');
  if (value.schema_version !== 1) throw new ApiContractError('schema_version', 'nicht unterstützt');
  if (typeof value.exported_at !== 'string' || Number.isNaN(Date.parse(value.exported_at))) throw new ApiContractError('exported_at', 'muss ein Datum sein');
  if ('readme' in value && value.readme !== undefined && (typeof value.readme !== 'string' || value.readme.trim() === '')) {
    throw new ApiContractError('readme', 'muss eine Erklärung enthalten');
  }
  for (const key of ['account', 'operational', 'legal_retention'] as const) {
    if (!isObject(value[key])) throw new ApiContractError(key, 'muss ein JSON-Objekt sein');
    if (holdsSecretKey(value[key])) throw new ApiContractError(key, 'Geheimfelder sind im Export nicht erlaubt');
  }
  const excluded = value.excluded;
  if (!isObject(excluded) || !Object.values(excluded).every((v) => typeof v === 'string')) throw new ApiContractError('excluded', 'muss ein JSON-Objekt sein');
  return {
    schema_version: 1,
    exported_at: value.exported_at,
    readme: typeof value.readme === 'string' ? value.readme : EXPORT_README,
    account: value.account as Json,
    operational: value.operational as Json,
    legal_retention: value.legal_retention as Json,
    excluded: excluded as Record<string, string>,
  };
}

export type DeletionStatus = 'deleted' | 'already_deleted';

export function checkDeletion(value: unknown): DeletionStatus {
  if (isObject(value) && (value.status === 'deleted' || value.status === 'already_deleted') && value.deleted === true) return value.status;
  throw new ApiContractError('account_delete', 'ungültige Antwort');
}
