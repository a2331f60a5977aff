// One turn of a conversation as the chat controller keeps it, and the page's identifiers.
import type { ChatPhase, SearchSource } from '../engine/streamTypes';
import type { HistoryMessage } from '../engine/messages';

export interface ChatMessageError {
  message: string;
  retryable: boolean;
  blocked?: boolean;
  code?: string;
}

export interface ActivityEntry {
  phase: ChatPhase;
  startedAt: number;
  endedAt?: number;
  query?: string;
  resultCount?: number;
  queries?: string[];
  domain?: string;
}

export interface ChatMessage extends HistoryMessage {
  id: string;
  error?: ChatMessageError;
  modelSlot?: 'quick' | 'deep';
  providerName?: string;
  model?: string;
  sources?: SearchSource[];
  searchNote?: string;
  activity?: ActivityEntry[];
  reasoning?: string;
  branchId?: string;
}

let fallbackCounter = 0;

/** prefix + "-" + a UUID; without a UUID source the time, a page counter and random hex digits. */
export function newId(prefix: string): string {
  const uuid = globalThis.crypto?.randomUUID?.bind(globalThis.crypto);
  if (uuid) return `${prefix}-${uuid()}`;
  fallbackCounter += 1;
  return `${prefix}-${Date.now()}-${fallbackCounter}-${Math.random().toString(16).slice(2)}`;
}
