// The built-in provider catalogue: what the request engine and the settings panel know about
// each provider's interface, and the words by which providers' refusals are recognised.

export type AuthKind = 'bearer' | 'token' | 'xi-api-key';
export type KeyPolicy = 'required' | 'optional' | 'loopback-optional';
export type DiscoveryAuth = 'required' | 'optional' | 'none';
export type EndpointKind = 'models' | 'chat' | 'transcription';

export interface ProviderPreset {
  id: string;
  name: string;
  baseUrl: string;
  local: boolean;
  showInKi: boolean;
  chat: boolean;
  endpoints: Record<EndpointKind, string | null>;
  auth: { kind: AuthKind; keyPolicy: KeyPolicy };
  modelsDiscovery: { path: string | null; auth: DiscoveryAuth; transcriptionPath?: string };
  keyCheck?: string;
}

export interface FailureSignalGroup {
  codes: readonly string[];
  /** Each entry is a word group: it matches when every one of its words occurs. */
  messages: readonly (readonly string[])[];
}

export interface FailureSignals {
  quota: FailureSignalGroup;
  model: FailureSignalGroup;
  format: FailureSignalGroup;
  key: FailureSignalGroup;
  checkedAt: string;
  /** Where the codes and words were taken from (reference only). */
  sources: readonly string[];
}

const ALL_ENDPOINTS = { models: '/models', chat: '/chat/completions', transcription: '/audio/transcriptions' };
const CHAT_ENDPOINTS = { models: '/models', chat: '/chat/completions', transcription: null };
const BEARER_REQUIRED = { kind: 'bearer', keyPolicy: 'required' } as const;
const MODELS_REQUIRED = { path: '/models', auth: 'required' } as const;

function hosted(id: string, name: string, baseUrl: string, showInKi: boolean, rest: Partial<ProviderPreset> = {}): ProviderPreset {
  return {
    id,
    name,
    baseUrl,
    local: false,
    showInKi,
    chat: true,
    endpoints: CHAT_ENDPOINTS,
    auth: BEARER_REQUIRED,
    modelsDiscovery: MODELS_REQUIRED,
    ...rest,
  };
}

export const presets: readonly ProviderPreset[] = [
  hosted('openai', 'OpenAI', 'https://api.openai.com/v1', true, { endpoints: ALL_ENDPOINTS }),
  hosted('openrouter', 'OpenRouter', 'https://openrouter.ai/api/v1', true, {
    endpoints: ALL_ENDPOINTS,
    modelsDiscovery: { path: '/models', auth: 'optional', transcriptionPath: '/models?output_modalities=transcription' },
    keyCheck: '/key',
  }),
  hosted('groq', 'Groq', 'https://api.groq.com/openai/v1', true, { endpoints: ALL_ENDPOINTS }),
  hosted('mistral', 'Mistral', 'https://api.mistral.ai/v1', true, { endpoints: ALL_ENDPOINTS }),
  hosted('fireworks', 'Fireworks', 'https://api.fireworks.ai/inference/v1', false),
  hosted('deepgram', 'Deepgram', 'https://api.deepgram.com/v1', false, {
    chat: false,
    endpoints: { models: '/models', chat: null, transcription: '/listen' },
    auth: { kind: 'token', keyPolicy: 'required' },
    modelsDiscovery: { path: '/models', auth: 'none' },
  }),
  hosted('elevenlabs', 'ElevenLabs', 'https://api.elevenlabs.io/v1', false, {
    chat: false,
    endpoints: { models: '/models', chat: null, transcription: '/speech-to-text' },
    auth: { kind: 'xi-api-key', keyPolicy: 'required' },
  }),
  hosted('deepseek', 'DeepSeek', 'https://api.deepseek.com/v1', true),
  hosted('xai', 'xAI', 'https://api.x.ai/v1', true),
  {
    id: 'ollama',
    name: 'Ollama',
    baseUrl: 'http://localhost:11434/v1',
    local: true,
    showInKi: true,
    chat: true,
    endpoints: CHAT_ENDPOINTS,
    auth: { kind: 'bearer', keyPolicy: 'optional' },
    modelsDiscovery: { path: '/models', auth: 'none' },
  },
  {
    id: 'lmstudio',
    name: 'LM Studio',
    baseUrl: 'http://localhost:1234/v1',
    local: true,
    showInKi: true,
    chat: true,
    endpoints: CHAT_ENDPOINTS,
    auth: { kind: 'bearer', keyPolicy: 'optional' },
    modelsDiscovery: { path: '/models', auth: 'optional' },
  },
  {
    id: 'custom',
    name: 'Custom',
    baseUrl: '',
    local: false,
    showInKi: true,
    chat: true,
    endpoints: ALL_ENDPOINTS,
    auth: { kind: 'bearer', keyPolicy: 'loopback-optional' },
    modelsDiscovery: { path: '/models', auth: 'optional' },
  },
];

export const failureSignals: FailureSignals = {
  quota: {
    codes: [
      'insufficient_quota',
      'credit_balance_exhausted',
      'organization_spend_limit_exceeded',
      'project_spend_limit_exceeded',
      'organization_usage_limit_exceeded',
      'insufficient_credits',
      'insufficient_balance',
    ],
    messages: [['insufficient credits'], ['insufficient balance'], ['exceeded your current quota'], ['credit balance']],
  },
  model: {
    codes: ['model_not_found', 'unknown_model', 'model_not_available'],
    messages: [
      ['model', 'does not exist'],
      ['model', 'not found'],
      ['unknown model'],
      ['invalid model'],
      ['no such model'],
      ['model', 'decommissioned'],
    ],
  },
  format: {
    codes: ['unsupported_format', 'invalid_file_format', 'unsupported_file_format'],
    messages: [
      ['failed to read audio'],
      ['failed to decode audio'],
      ['could not decode'],
      ['invalid file format'],
      ['unsupported file format'],
      ['unsupported audio format'],
      ['file type is not supported'],
      ['unrecognized file format'],
    ],
  },
  key: {
    codes: ['invalid_api_key', 'incorrect_api_key', 'invalid_authentication', 'authentication_error'],
    messages: [],
  },
  checkedAt: '2026-09-28',
  sources: presets.filter((p) => p.id !== 'custom').map((p) => `${p.name}: error reference of its API`),
};

/** The catalogue as one record, as it is built into the page code. */
export const providerCatalog = { presets, failureSignals } as const;

const BY_ID = new Map(presets.map((p) => [p.id, p]));

/** The preset of an id; an unknown id reads as a preset with no endpoints that needs a key. */
export function presetById(id: string): ProviderPreset {
  return (
    BY_ID.get(id) ?? {
      id,
      name: id,
      baseUrl: '',
      local: false,
      showInKi: false,
      chat: false,
      endpoints: { models: null, chat: null, transcription: null },
      auth: BEARER_REQUIRED,
      modelsDiscovery: { path: null, auth: 'required' },
    }
  );
}

export const presetName = (id: string) => presetById(id).name;
export const presetDefaultBaseUrl = (id: string) => presetById(id).baseUrl;
export const presetIsLocal = (id: string) => presetById(id).local;
export const presetIsShown = (id: string) => presetById(id).showInKi;
