// The records that pass between the chat controller and the streaming engine.
import type { WebSearchSource } from '../settings/defaults';

export type ChatPhase = 'thinking' | 'searching' | 'fetching' | 'writing';

export interface ChatStatus {
  phase: ChatPhase;
  /** Milliseconds since the epoch. */
  startedAt: number;
  query?: string;
  resultCount?: number;
  /** Up to three. */
  queries?: string[];
  domain?: string;
}

export interface SearchSource {
  title: string;
  url: string;
  domain: string;
  snippet: string;
}

export type MessagePart = { type: 'text'; text: string } | { type: 'image_url'; image_url: { url: string } };

export interface RequestMessage {
  role: 'system' | 'user' | 'assistant';
  content: string | MessagePart[];
}

export interface AnswerLimits {
  sentences: number;
  characters: number;
}

export interface StreamCallbacks {
  onDelta?(text: string): void;
  /** Discard the answer text received so far. */
  onResetText?(): void;
  onReasoning?(text: string): void;
  onStatus?(status: ChatStatus): void;
  onSources?(sources: SearchSource[]): void;
  onSearchNote?(note: string): void;
}

export interface ChatStreamRequest extends StreamCallbacks {
  baseUrl: string;
  preset?: string;
  apiKey?: string | null;
  managed?: boolean;
  authToken?: string | null;
  /** Asked once after a 401; gives a fresh token or null. */
  renewAuthToken?: () => Promise<string | null>;
  model: string;
  requestGroupId?: string;
  /** A reasoning level such as "low" or "high". */
  reasoningEffort?: string | null;
  webSearchEnabled?: boolean;
  searchSource?: WebSearchSource;
  searchApiKey?: string | null;
  resultsPerQuery?: number;
  answerLimits?: AnswerLimits | null;
  outputRules?: string | null;
  messages: RequestMessage[];
  signal?: AbortSignal;
}
