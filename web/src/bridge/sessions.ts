// Sessions: claiming a session for this window, listing, loading and persisting
// sessions and their attachments, and the background maintenance run.
import { call } from './hostHolder';

/** One id per page load: load time and a random fraction, both in base 36. */
export const PAGE_LOAD_ID = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;

export interface ClaimOrder {
  page: string;
  seq: number;
}

function claimOrder(seq: number): ClaimOrder {
  return { page: PAGE_LOAD_ID, seq };
}

export type ClaimStatus = { status: 'claimed' | 'foreign' | 'missing' | 'stale'; owner: string | null };

export const claimSession = (sessionId: string, seq: number) =>
  call<ClaimStatus>('claim_session', { sessionId, order: claimOrder(seq) });
export const releaseWindowSession = (seq: number) =>
  call<null>('release_window_session', { order: claimOrder(seq) });

export function listSessions(options: { query?: string | null; limit?: number; offset?: number } = {}) {
  return call<{ sessions: unknown[]; nextOffset: number | null }>('list_sessions', {
    query: options.query ? options.query : null,
    limit: options.limit ?? 50,
    offset: options.offset ?? 0,
  });
}

export const loadSession = (id: string) => call<unknown | null>('load_session', { id });
export const readAttachment = (sha256: string) =>
  call<{ sha256: string; mime: string; base64: string } | null>('read_attachment', { sha256 });
export const persistSessionTurn = (request: unknown, seq?: number | null) =>
  call<null>('persist_session_turn', { request, order: seq === undefined || seq === null ? null : claimOrder(seq) });
export const persistSessionView = (request: unknown) => call<boolean>('persist_session_view', { request });
export const renameSession = (id: string, title: string) => call<boolean>('rename_session', { id, title });
export const setGeneratedTitle = (id: string, title: string) =>
  call<boolean>('set_session_model_title', { id, title });
export const deleteSession = (id: string) => call<boolean>('delete_session', { id });
/** The factory reset's store step: every session at once; answers how many went. */
export const deleteAllSessions = () => call<number>('delete_all_sessions', {});
export const storeAttachment = (request: { name: string; mime: string; base64: string }) =>
  call<{ sha256: string; name: string; mime: string; size: number }>('store_attachment', { request });
export const startBackgroundMaintenance = (retentionDays: number | null, openSessionIds: string[]) =>
  call<null>('start_background_maintenance', { retentionDays, openSessionIds });
