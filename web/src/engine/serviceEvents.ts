// The managed service's own stream events: answer segments, search activity, sources and a
// search note. They may arrive on any route, so every stream reader passes events through here.
import type { ChatPhase, ChatStatus, SearchSource, StreamCallbacks } from './streamTypes';
import { firstChars } from '../text/characters';

const PHASES: readonly string[] = ['thinking', 'searching', 'fetching', 'writing'];
const DOMAIN_LIMIT = 253;
const TITLE_LIMIT = 300;
const SNIPPET_LIMIT = 500;

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
const trimmed = (value: unknown): string | undefined =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined;
const count = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : undefined;

export function hostName(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return '';
  }
}

/** The status an activity event stands for, or null when its phase is unknown. */
export function parseActivity(event: Json, now: number): ChatStatus | null {
  const phase = event.phase;
  if (typeof phase !== 'string' || !PHASES.includes(phase)) return null;
  const label = trimmed(event.label);
  const query = trimmed(event.query) ?? (phase === 'searching' ? label : undefined);
  const queries = Array.isArray(event.queries)
    ? (event.queries as unknown[]).map(trimmed).filter((q): q is string => q !== undefined).slice(0, 3)
    : query !== undefined
      ? [query]
      : [];
  const statusQuery = phase === 'searching' ? queries[0] : trimmed(event.query);
  let domain = trimmed(event.domain);
  if (domain === undefined && phase === 'fetching' && label !== undefined) domain = hostName(label) || label;
  const resultCount = count(event.resultCount);

  const status: ChatStatus = { phase: phase as ChatPhase, startedAt: now };
  if (statusQuery !== undefined) status.query = statusQuery;
  if (resultCount !== undefined) status.resultCount = resultCount;
  if (queries.length > 0) status.queries = queries;
  if (domain !== undefined) status.domain = firstChars(domain, DOMAIN_LIMIT);
  return status;
}

export function cleanSources(value: unknown): SearchSource[] {
  if (!Array.isArray(value)) return [];
  return (value as unknown[]).flatMap((entry) => {
    if (!isObject(entry) || typeof entry.url !== 'string' || !/^https?:\/\//i.test(entry.url)) return [];
    const url = entry.url;
    const title = trimmed(entry.title);
    return [
      {
        title: title === undefined ? url : firstChars(title, TITLE_LIMIT),
        url,
        domain: trimmed(entry.domain) ?? hostName(url),
        snippet: typeof entry.snippet === 'string' ? firstChars(entry.snippet, SNIPPET_LIMIT) : '',
      },
    ];
  });
}

interface RecordedSearch {
  query?: string;
  resultCount?: number;
}

/** Whether answer text came since the last reset; shared by the answer reader and the service events. */
export class AnswerText {
  receivedSinceReset = false;

  constructor(private readonly callbacks: StreamCallbacks) {}

  delta(text: string): void {
    if (text === '') return;
    this.receivedSinceReset = true;
    this.callbacks.onDelta?.(text);
  }

  /** Asks the caller to drop the text so far, when there is any. */
  reset(): void {
    if (!this.receivedSinceReset) return;
    this.receivedSinceReset = false;
    this.callbacks.onResetText?.();
  }
}

export class ServiceEvents {
  private recorded: RecordedSearch[] = [];

  constructor(
    private readonly callbacks: StreamCallbacks,
    private readonly answer: AnswerText,
  ) {}

  /** true when the event was one of the service's own and has been dealt with. */
  handle(event: Json): boolean {
    const now = Date.now();
    switch (event.type) {
      case 'ruvadi.segment':
        if (event.kind === 'thinking') {
          this.answer.reset();
          this.callbacks.onStatus?.({ phase: 'thinking', startedAt: now });
        } else if (event.kind === 'answer') {
          this.callbacks.onStatus?.({ phase: 'writing', startedAt: now });
        }
        return true;
      case 'ruvadi.activity': {
        const status = parseActivity(event, now);
        if (status === null) return true;
        if (status.phase === 'searching') this.recorded.push({ query: status.query, resultCount: status.resultCount });
        if (status.phase === 'searching' || status.phase === 'fetching') this.answer.reset();
        this.callbacks.onStatus?.(status);
        return true;
      }
      case 'ruvadi.search':
        if (event.phase === 'searching') this.search(trimmed(event.query), count(event.resultCount), now);
        return true;
      case 'ruvadi.sources':
        this.callbacks.onSources?.(cleanSources(event.sources));
        return true;
      case 'ruvadi.search_note':
        if (typeof event.note !== 'string') return false;
        this.callbacks.onSearchNote?.(event.note);
        return true;
      default:
        return false;
    }
  }

  /** A search event that repeats a recorded activity is skipped; any other one clears the record. */
  private search(query: string | undefined, resultCount: number | undefined, now: number): void {
    const same = <T>(a: T | undefined, b: T | undefined) => a === undefined || b === undefined || a === b;
    const match = this.recorded.findIndex((r) => same(r.query, query) && same(r.resultCount, resultCount));
    if (match >= 0) {
      this.recorded.splice(match, 1);
      return;
    }
    this.recorded = [];
    this.answer.reset();
    this.callbacks.onStatus?.({ phase: 'searching', startedAt: now, ...(query !== undefined ? { query } : {}) });
  }
}
