// The update check and install, with the service access token when one is at hand.
import type { Host, HostUpdate } from './host';
import { getHost } from './hostHolder';

type AccessTokenSource = (signal: AbortSignal) => Promise<string | null>;
let accessTokenSource: AccessTokenSource | null = null;

/** The account module registers how the update check gets a service access token. */
export function setAccessTokenSource(source: AccessTokenSource | null): void {
  accessTokenSource = source;
}

async function tokenWithin(ms: number): Promise<string | null> {
  if (!accessTokenSource) return null;
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((resolve) => {
    timer = setTimeout(() => {
      controller.abort();
      resolve(null);
    }, ms);
  });
  try {
    return await Promise.race([accessTokenSource(controller.signal).catch(() => null), timeout]);
  } finally {
    clearTimeout(timer);
  }
}

export type UpdateEvent =
  | { kind: 'started'; total: number | null }
  | { kind: 'progress'; downloaded: number; total: number | null }
  | { kind: 'finished' };

export interface AppUpdate {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  downloadAndInstall(onProgress?: (event: UpdateEvent) => void): Promise<void>;
  close(): Promise<void>;
}

function wrapUpdate(h: Host, update: HostUpdate): AppUpdate {
  return {
    version: update.version,
    currentVersion: update.currentVersion,
    date: update.date,
    body: update.body,
    async downloadAndInstall(onProgress) {
      let downloaded = 0;
      let total: number | null = null;
      await update.downloadAndInstall((event) => {
        if (event.kind === 'started') {
          total = event.total;
          onProgress?.({ kind: 'started', total });
        } else if (event.kind === 'progress') {
          downloaded += event.chunkLength;
          onProgress?.({ kind: 'progress', downloaded, total });
        } else {
          onProgress?.({ kind: 'finished' });
        }
      });
      await h.process.restart();
    },
    close: () => update.close(),
  };
}

export async function checkForAppUpdate(): Promise<AppUpdate | null> {
  const h = getHost();
  const token = await tokenWithin(5000);
  const headers: Record<string, string> = token ? { Authorization: `Bearer ${token}` } : {};
  const update = await h.updater.check({ timeout: 5000, headers });
  return update ? wrapUpdate(h, update) : null;
}
