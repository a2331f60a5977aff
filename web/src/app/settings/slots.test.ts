import { describe, expect, it } from 'vitest';
import { defaultSettings, type AppSettings } from '../../settings';
import { switchToByok, switchToManaged } from './modelSource';
import { nearestLevel, offeredLevels } from './reasoning';
import { withDiscoveredLists } from './providerActions';
import { downloadPercent } from './UpdatesAndReset';

function managed(): AppSettings {
  const s = defaultSettings();
  s.modelSlots.quick = { id: 'quick', provider: 'ruvadi', model: 'vx-quick-2', reasoningEffort: 'medium' };
  s.modelSlots.deep = { id: 'deep', provider: 'ruvadi', model: 'vx-deep-2', reasoningEffort: 'xhigh' };
  s.providers = [{ id: 'own-1', preset: 'openai', name: 'OpenAI', baseUrl: 'https://api.openai.com/v1', enabled: true, keyPresent: true, cachedModels: [] }];
  s.webSearch.source = 'managed';
  return s;
}

describe('switching the model source', () => {
  it('restores the managed models and levels after byok and back', () => {
    const before = managed();
    const byok = switchToByok(before);
    expect(byok.modelSource).toBe('byok');
    expect(byok.modelSlots.quick).toEqual({ id: 'quick', provider: 'own-1', model: '', reasoningEffort: 'low' });
    expect(byok.modelSlots.deep).toEqual({ id: 'deep', provider: 'own-1', model: '', reasoningEffort: 'high' });
    expect(byok.webSearch.source).toBe('builtin');
    const chosen = { ...byok, modelSlots: { ...byok.modelSlots, quick: { ...byok.modelSlots.quick, model: 'gpt-4.1', reasoningEffort: 'high' } } };
    chosen.webSearch = { ...chosen.webSearch, source: 'exa' };
    const back = switchToManaged(chosen);
    expect(back.modelSource).toBe('ruvadi');
    expect(back.modelSlots).toEqual(before.modelSlots);
    expect(back.webSearch.source).toBe('managed');
    // and the own side comes back as it was left
    const again = switchToByok(back);
    expect(again.modelSlots.quick).toEqual({ id: 'quick', provider: 'own-1', model: 'gpt-4.1', reasoningEffort: 'high' });
    expect(again.webSearch.source).toBe('exa');
  });

  it('falls back to the defaults where nothing was parked', () => {
    const s = managed();
    s.providers = [];
    s.parkedSlots.ruvadi = { quick: { model: '', reasoningEffort: '' }, deep: { model: '', reasoningEffort: '' } };
    s.parkedWebSearch = { ruvadi: { source: '' as never }, byok: { source: 'managed' } };
    const byok = switchToByok(s);
    expect(byok.modelSlots.quick.provider).toBe('');
    expect(byok.webSearch.source).toBe('builtin');
    const back = switchToManaged({ ...byok, parkedSlots: { ...byok.parkedSlots, ruvadi: s.parkedSlots.ruvadi }, parkedWebSearch: s.parkedWebSearch });
    expect([back.modelSlots.quick.model, back.modelSlots.deep.model]).toEqual(['vx-quick', 'vx-deep']);
    expect([back.modelSlots.quick.reasoningEffort, back.modelSlots.deep.reasoningEffort]).toEqual(['low', 'high']);
    expect(back.webSearch.source).toBe('managed');
  });
});

describe('reasoning levels', () => {
  const listed = (reasoning: string[]) => ({ id: 'm', provider: 'p', vendor: 'v', name: 'M', reasoning: reasoning as never });
  it('offers the catalogue levels without max, else low to xhigh', () => {
    expect(offeredLevels(listed(['low', 'high', 'max']))).toEqual(['low', 'high']);
    expect(offeredLevels(null)).toEqual(['low', 'medium', 'high', 'xhigh']);
  });

  it.each([
    ['medium', ['low', 'high'], 'low'],
    ['xhigh', ['low', 'high'], 'high'],
    ['max', ['low', 'medium'], 'medium'],
    ['high', ['low', 'high'], 'high'],
    ['turbo', ['medium', 'high'], 'medium'],
  ])('%s among %j becomes %s', (stored, offered, expected) => expect(nearestLevel(stored, offered)).toBe(expected));
});

describe('taking in discovered lists', () => {
  const provider = (cachedModels: string[], modelsCachedAt?: number) => {
    const s = defaultSettings();
    s.providers = [{ id: 'p', preset: 'custom', name: 'P', baseUrl: 'http://localhost:1/v1', enabled: true, keyPresent: false, cachedModels, ...(modelsCachedAt === undefined ? {} : { modelsCachedAt }) }];
    return s;
  };
  it.each([
    ['no time stamp', provider(['a']), true],
    ['an old time stamp', provider(['a'], 0), true],
    ['another list', provider(['b'], 999_000), true],
    ['the same fresh list', provider(['a'], 999_000), false],
  ])('%s: saved %s', (_name, settings, saved) => {
    const next = withDiscoveredLists(settings, new Map([['p', ['a']]]), 1_000_000);
    expect(next !== null).toBe(saved);
    if (next) expect(next.providers[0]).toMatchObject({ cachedModels: ['a'], modelsCachedAt: 1_000_000, enabled: true });
  });
});

describe('the download percentage', () => {
  it.each<[number, number | null, number | null]>([
    [50, 200, 25],
    [1, 3, 33],
    [250, 200, 100],
    [-5, 200, 0],
    [10, null, null],
    [10, 0, null],
  ])('%i of %s is %s', (downloaded, total, percent) => expect(downloadPercent(downloaded, total)).toBe(percent));
});
