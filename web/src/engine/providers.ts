// Pure rules over the catalogue: which preset a base URL belongs to, whether a typed base URL
// may be used, the request URLs and authorization headers of a configured provider.
import { presetById, presets, type DiscoveryAuth, type EndpointKind } from './catalog';

export type BaseUrlRefusal = 'invalid_url' | 'credentials_in_url' | 'query_in_url' | 'fragment_in_url' | 'insecure_scheme';

export type BaseUrlCheck = { ok: true; value: { url: URL; loopback: boolean } } | { ok: false; reason: BaseUrlRefusal };

export function trimBaseUrl(text: string | null | undefined): string {
  return (text ?? '').trim().replace(/\/+$/, '');
}

export function detectPresetId(baseUrl: string | null | undefined): string {
  const t = trimBaseUrl(baseUrl).toLowerCase();
  if (t === '') return 'custom';
  let best = { id: 'custom', length: -1 };
  for (const preset of presets) {
    if (preset.id === 'custom' || preset.baseUrl === '') continue;
    const p = trimBaseUrl(preset.baseUrl).toLowerCase();
    // A prefix counts only at a segment boundary, so ".../v1" does not claim ".../v10".
    const matches = t === p || t.startsWith(`${p}/`);
    if (matches && p.length > best.length) best = { id: preset.id, length: p.length };
  }
  return best.id;
}

export function checkProviderBaseUrl(text: string | null | undefined): BaseUrlCheck {
  const trimmed = (text ?? '').trim();
  if (trimmed === '') return { ok: false, reason: 'invalid_url' };
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return { ok: false, reason: 'invalid_url' };
  }
  if (url.username !== '' || url.password !== '') return { ok: false, reason: 'credentials_in_url' };
  // href keeps an empty "?" or "#", which URL.search and URL.hash report as nothing.
  const [beforeFragment = ''] = url.href.split('#');
  if (beforeFragment.includes('?')) return { ok: false, reason: 'query_in_url' };
  if (url.href.includes('#')) return { ok: false, reason: 'fragment_in_url' };
  const host = url.hostname.toLowerCase();
  const loopback = host === 'localhost' || host === '127.0.0.1';
  if (url.protocol === 'https:' || (url.protocol === 'http:' && loopback)) return { ok: true, value: { url, loopback } };
  return { ok: false, reason: 'insecure_scheme' };
}

function join(baseUrl: string | null | undefined, path: string | null | undefined): string | null {
  const base = trimBaseUrl(baseUrl);
  if (!path || base === '') return null;
  return base + (path.startsWith('/') ? path : `/${path}`);
}

export function providerEndpointUrl(baseUrl: string | null | undefined, presetId: string, kind: EndpointKind): string | null {
  return join(baseUrl, presetById(presetId).endpoints[kind]);
}

export function modelsUrl(baseUrl: string | null | undefined, presetId: string): string | null {
  return join(baseUrl, presetById(presetId).modelsDiscovery.path);
}

export function transcriptionModelsUrl(baseUrl: string | null | undefined, presetId: string): string | null {
  return join(baseUrl, presetById(presetId).modelsDiscovery.transcriptionPath);
}

/** The URL that tests a key; null where the preset has no request that needs one. */
export function keyCheckUrl(baseUrl: string | null | undefined, presetId: string): string | null {
  const preset = presetById(presetId);
  if (preset.keyCheck) return join(baseUrl, preset.keyCheck);
  return preset.modelsDiscovery.auth === 'required' ? modelsUrl(baseUrl, presetId) : null;
}

export function effectiveKeyPolicy(presetId: string, baseUrl: string | null | undefined): 'required' | 'optional' {
  const policy = presetById(presetId).auth.keyPolicy;
  if (policy !== 'loopback-optional') return policy;
  const check = checkProviderBaseUrl(baseUrl);
  return check.ok && check.value.loopback ? 'optional' : 'required';
}

export function providerKeyRequired(presetId: string, baseUrl: string | null | undefined): boolean {
  return effectiveKeyPolicy(presetId, baseUrl) === 'required';
}

export function providerAuthHeaders(presetId: string, key: string | null | undefined): Record<string, string> {
  const trimmed = (key ?? '').trim();
  if (trimmed === '') return {};
  switch (presetById(presetId).auth.kind) {
    case 'token':
      return { Authorization: `Token ${trimmed}` };
    case 'xi-api-key':
      return { 'xi-api-key': trimmed };
    case 'bearer':
      return { Authorization: `Bearer ${trimmed}` };
  }
}

export function modelsDiscoveryAuth(presetId: string): DiscoveryAuth {
  return presetById(presetId).modelsDiscovery.auth;
}

/** The identity of a configured provider's cached data: a changed base URL is another entry. */
export function providerCacheKey(provider: { id: string; baseUrl?: string | null }): string {
  return `${provider.id}|${trimBaseUrl(provider.baseUrl).toLowerCase()}`;
}
