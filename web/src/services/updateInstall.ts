// The page's one update installation: its phase and progress, followed by the update notice.
// A running installation is never started twice, and its handle is not closed under it.
import { logFrontendDiagnostics, type AppUpdate } from '../bridge';

export type InstallPhase = 'idle' | 'downloading' | 'installing' | 'failed';

export interface AppUpdateInstallState {
  phase: InstallPhase;
  update: AppUpdate | null;
  downloaded: number;
  total: number | null;
}

const IDLE: AppUpdateInstallState = { phase: 'idle', update: null, downloaded: 0, total: null };

let state: AppUpdateInstallState = IDLE;
let running: Promise<void> | null = null;
const listeners = new Set<(state: AppUpdateInstallState) => void>();

function set(next: AppUpdateInstallState): void {
  state = next;
  for (const listener of [...listeners]) listener(state);
}

export const getAppUpdateInstallSnapshot = (): AppUpdateInstallState => state;

export function onAppUpdateInstallChanged(listener: (state: AppUpdateInstallState) => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export const isAppUpdateInstallInProgress = (): boolean => state.phase === 'downloading' || state.phase === 'installing';

/** Downloads and installs the update; the application restarts after it. A failure is passed on. */
export function installAppUpdate(update: AppUpdate): Promise<void> {
  if (running) return running;
  if (state.phase === 'installing') return Promise.resolve();
  set({ phase: 'downloading', update, downloaded: 0, total: null });
  const installing = (async () => {
    try {
      await update.downloadAndInstall((event) => {
        if (event.kind === 'started') set({ ...state, total: event.total });
        else if (event.kind === 'progress') set({ ...state, downloaded: event.downloaded, total: event.total });
        else set({ ...state, phase: 'installing' });
      });
      if (state.phase !== 'installing') set({ ...state, phase: 'installing' });
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      set({ ...state, phase: 'failed' });
      void logFrontendDiagnostics('error', `app update installation failed: ${message}`).catch(() => null);
      throw error;
    } finally {
      running = null;
    }
  })();
  running = installing;
  return installing;
}

/** Releases a handle unless it is being installed; the current one leaves the state idle. */
export async function closeAppUpdate(update: AppUpdate): Promise<void> {
  if (state.update === update && isAppUpdateInstallInProgress()) return;
  if (state.update === update) set(IDLE);
  await update.close().catch(() => null);
}

export function resetAppUpdateInstallForTests(): void {
  state = IDLE;
  running = null;
  listeners.clear();
}
