import { describe, expect, it } from 'vitest';
import { presetById, presets } from './catalog';
import {
  checkProviderBaseUrl,
  detectPresetId,
  effectiveKeyPolicy,
  keyCheckUrl,
  modelsDiscoveryAuth,
  modelsUrl,
  providerAuthHeaders,
  providerCacheKey,
  providerEndpointUrl,
  transcriptionModelsUrl,
} from './providers';

const base = (id: string) => presetById(id).baseUrl;

describe('the catalogue', () => {
  it('lists the twelve presets in order, chat endpoints only where a chat interface exists', () => {
    expect(presets.map((p) => p.id)).toEqual([
      'openai', 'openrouter', 'groq', 'mistral', 'fireworks', 'deepgram',
      'elevenlabs', 'deepseek', 'xai', 'ollama', 'lmstudio', 'custom',
    ]);
    for (const preset of presets) {
      expect(preset.endpoints.chat !== null, preset.id).toBe(preset.chat);
      if (preset.id !== 'custom') expect(preset.baseUrl, preset.id).toMatch(/\/v1$/);
    }
  });

  it('reads an unknown id as a keyed preset without endpoints', () => {
    expect(presetById('acme')).toMatchObject({ name: 'acme', baseUrl: '', local: false, showInKi: false });
    expect(providerEndpointUrl('https://acme.test/v1', 'acme', 'chat')).toBeNull();
    expect(modelsUrl('https://acme.test/v1', 'acme')).toBeNull();
    expect(modelsDiscoveryAuth('acme')).toBe('required');
    expect(effectiveKeyPolicy('acme', 'http://localhost:1/v1')).toBe('required');
  });
});

describe('detectPresetId', () => {
  it.each([
    [`${base('groq')}/extra`, 'groq'],
    [`  ${base('groq')}///  `, 'groq'],
    [base('openrouter').toUpperCase(), 'openrouter'],
    [`${base('openai')}0`, 'custom'], // a two-digit version is not the "/v1" segment
    ['http://localhost:11434/v1/', 'ollama'],
    ['http://localhost:1234/v1', 'lmstudio'],
    ['http://localhost:8080/v1', 'custom'],
    ['', 'custom'],
    ['   ', 'custom'],
  ])('%j -> %s', (url, id) => {
    expect(detectPresetId(url)).toBe(id);
  });
});

describe('checkProviderBaseUrl', () => {
  it.each([
    ['', 'invalid_url'],
    ['not a url', 'invalid_url'],
    ['/v1', 'invalid_url'],
    ['https://user@api.example.com/v1?x=1#f', 'credentials_in_url'], // credentials are named first
    ['https://a:b@api.example.com/v1', 'credentials_in_url'],
    ['https://api.example.com/v1?x=1#f', 'query_in_url'],
    ['https://api.example.com/v1?', 'query_in_url'],
    ['https://api.example.com/v1#f', 'fragment_in_url'],
    ['https://api.example.com/v1#', 'fragment_in_url'],
    ['ftp://localhost/v1', 'insecure_scheme'],
    ['http://api.example.com/v1', 'insecure_scheme'],
    ['http://[::1]:11434/v1', 'insecure_scheme'],
    ['http://192.168.1.5:11434/v1', 'insecure_scheme'],
  ])('refuses %j: %s', (text, reason) => {
    expect(checkProviderBaseUrl(text)).toEqual({ ok: false, reason });
  });

  it.each([
    ['https://api.example.com/v1', false],
    [' HTTP://LOCALHOST:11434/v1 ', true],
    ['http://127.0.0.1:1234/v1', true],
    ['https://localhost/v1', true],
  ])('accepts %j, loopback %s', (text, loopback) => {
    const check = checkProviderBaseUrl(text);
    expect(check).toMatchObject({ ok: true, value: { loopback } });
  });
});

describe('request URLs', () => {
  it.each([
    ['openrouter', 'https://or.test/api/v1/', 'https://or.test/api/v1/key'],
    ['openai', ' https://oa.test/v1 ', 'https://oa.test/v1/models'],
    ['lmstudio', 'http://localhost:1234/v1', null], // discovery without a key: nothing to check
    ['custom', 'http://localhost:8080/v1', null],
    ['deepgram', 'https://dg.test/v1', null],
    ['elevenlabs', 'https://el.test/v1', 'https://el.test/v1/models'],
    ['openai', '', null],
  ])('keyCheckUrl of %s at %j is %j', (id, url, expected) => {
    expect(keyCheckUrl(url, id)).toBe(expected);
  });

  it('joins the trimmed base URL with each endpoint, and null where there is none', () => {
    expect(providerEndpointUrl('https://x.test/v1//', 'openai', 'chat')).toBe('https://x.test/v1/chat/completions');
    expect(providerEndpointUrl('https://x.test/v1', 'deepgram', 'chat')).toBeNull();
    expect(providerEndpointUrl('https://x.test/v1', 'deepgram', 'transcription')).toBe('https://x.test/v1/listen');
    expect(providerEndpointUrl('https://x.test/v1', 'xai', 'transcription')).toBeNull();
    expect(providerEndpointUrl('  ', 'openai', 'chat')).toBeNull();
    expect(transcriptionModelsUrl('https://or.test/api/v1', 'openrouter')).toBe(
      'https://or.test/api/v1/models?output_modalities=transcription',
    );
    expect(transcriptionModelsUrl('https://x.test/v1', 'openai')).toBeNull();
  });

  it('keys cached data by id and the lowercase trimmed base URL', () => {
    expect(providerCacheKey({ id: 'p1', baseUrl: ' HTTPS://X.test/V1/ ' })).toBe('p1|https://x.test/v1');
    expect(providerCacheKey({ id: 'p1', baseUrl: null })).toBe('p1|');
  });
});

describe('keys', () => {
  it.each([
    ['custom', 'http://localhost:8080/v1', 'optional'],
    ['custom', 'http://127.0.0.1:8080/v1', 'optional'],
    ['custom', 'https://llm.example.com/v1', 'required'],
    ['custom', 'not a url', 'required'],
    ['custom', 'http://[::1]:8080/v1', 'required'],
    ['ollama', 'https://remote.example.com/v1', 'optional'],
    ['lmstudio', '', 'optional'],
    ['openai', 'http://localhost:8080/v1', 'required'],
  ])('policy of %s at %j is %s', (id, url, policy) => {
    expect(effectiveKeyPolicy(id, url)).toBe(policy);
  });

  it.each([
    ['openai', '  sk-1  ', { Authorization: 'Bearer sk-1' }],
    ['deepgram', 'dg-1', { Authorization: 'Token dg-1' }],
    ['elevenlabs', ' el-1', { 'xi-api-key': 'el-1' }],
    ['openai', '   ', {}],
    ['openai', null, {}],
    ['unknown', 'k', { Authorization: 'Bearer k' }],
  ])('headers of %s with %j', (id, key, headers) => {
    expect(providerAuthHeaders(id, key)).toEqual(headers);
  });
});
