// The factory reset: sign out, delete every key, session, setting and page value of the
// program, then let every window start over. Key deletions that fail are reported only after
// everything else is gone, so one stuck credential does not keep the chats.
import { accountController } from '../account/accountController';
import {
  broadcastFactoryReset,
  closeOtherChatWindows,
  deleteAllSessions,
  deleteProviderApiKey,
  deleteSearchApiKey,
  onFactoryReset,
  setApiKey,
} from '../bridge';
import { freshSettings, type AppSettings } from '../settings/defaults';
import { saveWithNextRevision } from '../settings/settingsFile';
import { storageKeys, storageRemove } from '../shell/storage';

export const RESET_FOLLOWER_KEY = 'ruva-di.factory-reset-follower';
/** The window that started the reset; kept for the page, so every script of it knows. */
const RESET_INITIATOR_KEY = 'ruva-di.factory-reset-initiator';
const PAGE_VALUE_PREFIX = 'ruva-di.';
const SEARCH_KEY_SOURCES = ['exa', 'tavily', 'serper'] as const;
/** The parameters of the window's first start, which a fresh start must not repeat. */
const START_PARAMETERS = ['capture', 'mode', 'startup_ms'];

let initiator = false;

function markInitiator(): void {
  initiator = true;
  try {
    sessionStorage.setItem(RESET_INITIATOR_KEY, '1');
  } catch {
    // this script's own mark stands
  }
}

function isInitiator(): boolean {
  try {
    return initiator || sessionStorage.getItem(RESET_INITIATOR_KEY) === '1';
  } catch {
    return initiator;
  }
}

type Reload = (url: string | null) => void;
const browserReload: Reload = (url) => (url === null ? window.location.reload() : window.location.replace(url));
let reload: Reload = browserReload;

/** Tests see the reload instead of losing the page to it. */
export function setPageReloadForTests(next: Reload | null): void {
  reload = next ?? browserReload;
  initiator = false;
  sessionStorage.removeItem(RESET_INITIATOR_KEY);
}

async function deleteKeys(settings: AppSettings): Promise<string[]> {
  const failed: string[] = [];
  const attempt = async (what: string, run: () => Promise<unknown>) => {
    try {
      await run();
    } catch {
      failed.push(what);
    }
  };
  for (const provider of settings.providers) {
    await attempt(`API key of provider ${provider.id}`, () => deleteProviderApiKey(provider.id));
  }
  await attempt('legacy API key', () => setApiKey(''));
  for (const source of SEARCH_KEY_SOURCES) await attempt(`search key ${source}`, () => deleteSearchApiKey(source));
  return failed;
}

function restartUrl(): string {
  const url = new URL(window.location.href);
  for (const name of START_PARAMETERS) url.searchParams.delete(name);
  return url.toString();
}

export async function factoryReset(settings: AppSettings): Promise<void> {
  await accountController().logout();
  const failedKeys = await deleteKeys(settings);
  // One step in the back-end: a chat whose first turn arrives meanwhile, or any write sent before,
  // cannot outlive the reset as it could between a listing and the deletions.
  await deleteAllSessions();
  await saveWithNextRevision(freshSettings());
  for (const key of storageKeys()) if (key.startsWith(PAGE_VALUE_PREFIX)) storageRemove(key);
  if (failedKeys.length > 0) throw new Error(`Factory reset could not remove credentials: ${failedKeys.join(', ')}.`);
  await closeOtherChatWindows().catch(() => null);
  markInitiator();
  await broadcastFactoryReset().catch(() => null);
  reload(restartUrl());
}

/** Every other window reloads after a reset, marked as a follower for its next start. */
export function followFactoryReset(): Promise<() => void> {
  return onFactoryReset(() => {
    if (isInitiator()) return;
    try {
      sessionStorage.setItem(RESET_FOLLOWER_KEY, '1');
    } catch {
      // the reload still starts the page over
    }
    reload(null);
  });
}

/** Read once per page load: a reload caused by another window's factory reset. The marks are removed. */
export function takeResetFollowerMark(): boolean {
  try {
    sessionStorage.removeItem(RESET_INITIATOR_KEY);
    const marked = sessionStorage.getItem(RESET_FOLLOWER_KEY) === '1';
    if (marked) sessionStorage.removeItem(RESET_FOLLOWER_KEY);
    return marked;
  } catch {
    return false;
  }
}
