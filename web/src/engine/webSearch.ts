// One web search with the user's search key at exa, tavily or serper. exa and serper carry
// the key in a header of their own that a redirect would take anywhere, so no redirect is
// followed by the transport: one to the same origin is repeated here, any other one fails.
import type { WebSearchSource } from '../settings/defaults';
import { resilientFetch } from './resilientFetch';
import { hostName } from './serviceEvents';
import type { SearchSource } from './streamTypes';

export type SearchProvider = 'exa' | 'tavily' | 'serper';

const DEFAULT_ENDPOINTS: Readonly<Record<SearchProvider, string>> = {
  exa: 'https://api.exa.ai/search',
  tavily: 'https://api.tavily.com/search',
  serper: 'https://google.serper.dev/search',
};

let endpoints: Record<SearchProvider, string> = { ...DEFAULT_ENDPOINTS };

/** Points the search providers elsewhere (the tests' loopback servers); gives the undo. */
export function useSearchEndpoints(replacements: Partial<Record<SearchProvider, string>>): () => void {
  const before = endpoints;
  endpoints = { ...endpoints, ...replacements };
  return () => {
    endpoints = before;
  };
}

const SAME_ORIGIN_REDIRECTS = 3;

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

interface Wire {
  headers: Record<string, string>;
  body: Record<string, unknown>;
  list: string;
}

function wire(source: SearchProvider, key: string, query: string, count: number): Wire {
  switch (source) {
    case 'exa':
      return {
        headers: { 'x-api-key': key },
        body: { query, numResults: count, type: 'fast', contents: { highlights: { maxCharacters: 500 } } },
        list: 'results',
      };
    case 'tavily':
      return {
        headers: { Authorization: `Bearer ${key}` },
        body: { query, max_results: count, include_answer: false, include_raw_content: false },
        list: 'results',
      };
    case 'serper':
      return { headers: { 'X-API-KEY': key }, body: { q: query, num: count }, list: 'organic' };
  }
}

function toSource(entry: unknown): SearchSource | null {
  const e = isObject(entry) ? entry : {};
  const url = text(e.url) ?? text(e.link) ?? '';
  if (url === '') return null;
  const highlights = Array.isArray(e.highlights) ? (e.highlights as unknown[]).join(' ') : undefined;
  return {
    title: text(e.title) ?? 'Untitled',
    url,
    domain: hostName(url),
    snippet: text(e.snippet) ?? text(e.content) ?? text(e.text) ?? highlights ?? '',
  };
}

const isRedirect = (status: number) => status >= 300 && status <= 399 && status !== 304;

function redirectTarget(location: string | null, from: string): URL | null {
  try {
    return location ? new URL(location, from) : null;
  } catch {
    return null;
  }
}

export async function searchWeb(
  source: WebSearchSource | string,
  key: string,
  query: string,
  count: number,
  signal?: AbortSignal,
): Promise<{ sources: SearchSource[] }> {
  if (source === 'off' || source === 'builtin') throw new Error('External search provider required.');
  const provider: SearchProvider = source === 'exa' || source === 'tavily' ? source : 'serper';
  const request = wire(provider, key, query, count);
  const init = {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...request.headers },
    body: JSON.stringify(request.body),
    maxRedirections: 0,
    ...(signal ? { signal } : {}),
  };

  let url = endpoints[provider];
  let response = await resilientFetch(url, init, { profile: 'search' });
  for (let hops = 0; isRedirect(response.status); hops += 1) {
    void response.body?.cancel().catch(() => {});
    const next = redirectTarget(response.headers.get('location'), url);
    if (next === null || next.origin !== new URL(url).origin || hops === SAME_ORIGIN_REDIRECTS) {
      throw new Error(`HTTP ${response.status}`);
    }
    url = next.href;
    response = await resilientFetch(url, init, { profile: 'search' });
  }
  if (!response.ok) {
    void response.body?.cancel().catch(() => {});
    throw new Error(`HTTP ${response.status}`);
  }
  const answer: unknown = await response.json();
  const list = isObject(answer) ? answer[request.list] : undefined;
  const entries = Array.isArray(list) ? (list as unknown[]).slice(0, count) : [];
  return { sources: entries.map(toSource).filter((s): s is SearchSource => s !== null) };
}
