// The single API key of the earliest format and its move to the migrated provider's own entry.
import { deleteProviderApiKey, getApiKey, getProviderApiKey, setApiKey, setProviderApiKey } from '../bridge';
import { KEY_READ_BACK_MISMATCH, LEGACY_PROVIDER_ID } from './defaults';

/** A key read; a failed read or an empty value counts as no key. */
async function readKey(read: () => Promise<string | null>): Promise<string | null> {
  try {
    const value = await read();
    return typeof value === 'string' && value !== '' ? value : null;
  } catch {
    return null;
  }
}

export const readLegacyKey = () => readKey(getApiKey);
export const readMovedKey = () => readKey(() => getProviderApiKey(LEGACY_PROVIDER_ID));

/**
 * Stores the legacy key as the migrated provider's key and reads it back; true when it arrived
 * intact. A value that came back different is removed again, so the next load finds no provider
 * key and retries the move instead of keeping a damaged key for good.
 */
export async function moveLegacyKey(key: string): Promise<boolean> {
  try {
    await setProviderApiKey(LEGACY_PROVIDER_ID, key);
  } catch (error) {
    console.warn('The legacy API key was not moved:', error instanceof Error ? error.message : String(error));
    return false;
  }
  if ((await readMovedKey()) === key) return true;
  console.warn('The legacy API key was not moved:', KEY_READ_BACK_MISMATCH);
  await deleteProviderApiKey(LEGACY_PROVIDER_ID).catch(() => {});
  return false;
}

/** Clears the legacy key; the empty value is the credential store's way of deleting it. */
export async function clearLegacyKey(): Promise<void> {
  await setApiKey('').catch(() => {});
}
