// Runs engine requests inside a built page, through the page's webview host over its own
// channel to the fake host, so requests cross the same Base64 path a window's do. No page
// calls the engine yet, so the tests call it here; likewise the factory reset, which no page
// offers yet.
import { setHost } from '../src/bridge/hostHolder';
import { WebviewHost } from '../src/bridge/webviewHost';
import { toChatError } from '../src/engine/chatErrors';
import { streamChatCompletion } from '../src/engine/chatStream';
import type { ChatStreamRequest } from '../src/engine/streamTypes';
import { useSearchEndpoints } from '../src/engine/webSearch';
import { detectPresetId, providerAuthHeaders, providerEndpointUrl } from '../src/engine/providers';
import { noRedirectOptions, resilientFetch } from '../src/engine/resilientFetch';
import type { FrameworkChannel } from '../src/bridge/webviewHost';
import { factoryReset } from '../src/services/factoryReset';
import { normalizeSettings } from '../src/settings/normalize';

declare global {
  interface Window {
    __RUVA_FAKE_CONNECT__?: () => FrameworkChannel;
    __ruvaEngineProbe?: typeof probe;
  }
}

function useOwnHost(): void {
  setHost(new WebviewHost(window.__RUVA_FAKE_CONNECT__!()));
}

/** Runs one streamed answer and gives every callback in order, with the failure's message. */
async function streamLog(request: Omit<ChatStreamRequest, 'messages'>) {
  useOwnHost();
  const log: [string, unknown][] = [];
  const record = (name: string) => (value?: unknown) => void log.push([name, value]);
  let error: string | null = null;
  try {
    await streamChatCompletion({
      messages: [{ role: 'user', content: 'Grüß dich' }],
      onDelta: record('delta'),
      onResetText: record('reset'),
      onReasoning: record('reasoning'),
      onStatus: (status) => log.push(['status', status.query === undefined ? status.phase : `${status.phase}:${status.query}`]),
      onSources: (sources) => log.push(['sources', sources.map((s) => s.url)]),
      onSearchNote: record('note'),
      ...request,
    });
  } catch (e) {
    error = e instanceof Error ? e.message : String(e);
  }
  return { log, error };
}

function chatRequest(baseUrl: string, key: string): Promise<Response> {
  useOwnHost();
  const preset = detectPresetId(baseUrl);
  return resilientFetch(
    providerEndpointUrl(baseUrl, preset, 'chat')!,
    {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...providerAuthHeaders(preset, key) },
      body: JSON.stringify({ model: 'test-model', stream: true, messages: [{ role: 'user', content: 'Grüß dich' }] }),
      ...noRedirectOptions,
    },
    { profile: 'chat' },
  );
}

const probe = {
  /** The settings panel's factory reset, started in this page with these stored settings. */
  async factoryReset(settings: unknown) {
    useOwnHost();
    await factoryReset(normalizeSettings(settings as Record<string, unknown>));
  },

  /** A managed answer with the service's own events. */
  managedStream: (baseUrl: string, token: string) =>
    streamLog({ baseUrl, managed: true, authToken: token, model: 'ruva-quick', requestGroupId: 'request-browser' }),

  /** An own-key answer through the search loop against the exa stand-in at `searchUrl`. */
  async searchLoop(baseUrl: string, key: string, searchUrl: string, searchKey: string) {
    const restore = useSearchEndpoints({ exa: searchUrl });
    try {
      return await streamLog({ baseUrl, apiKey: key, model: 'test-model', searchSource: 'exa', searchApiKey: searchKey, resultsPerQuery: 2 });
    } finally {
      restore();
    }
  },

  /** The streamed answer as text, with the size of every chunk the page read. */
  async ownKeyStream(baseUrl: string, key: string) {
    const response = await chatRequest(baseUrl, key);
    const reader = response.body!.getReader();
    const decoder = new TextDecoder();
    const chunks: number[] = [];
    let text = '';
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value.byteLength);
      text += decoder.decode(value, { stream: true });
    }
    return { status: response.status, chunks, text: text + decoder.decode() };
  },

  /** The chat error of a refused request, with the key handed in as the request's secret. */
  async ownKeyRefusal(baseUrl: string, key: string) {
    const response = await chatRequest(baseUrl, key);
    const error = await toChatError(response, 'test-model', false, key);
    return { status: response.status, message: error.message, code: error.code ?? null };
  },
};

window.__ruvaEngineProbe = probe;
