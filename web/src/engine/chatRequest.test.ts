import { describe, expect, it } from 'vitest';
import { defaultSettings } from '../settings/defaults';
import { supportsReasoningEffort, webSearchChoice } from './chatRequest';
import { utf8ByteLength } from './managedRequest';
import { finalInstruction, frameResults, RESULTS_LIMIT, roundInstruction } from './searchLoop';
import { resolveServiceBaseUrl, serviceBaseUrl } from './serviceBase';

describe('supportsReasoningEffort', () => {
  it.each([
    ['o3-mini', true], ['o1', true], ['O4_mini', true], [' gpt-5 ', true], ['gpt-5-nano', true],
    ['deepseek-reasoner', true], ['qwen/qwq-32b', true], ['deepseek-r1', true], ['claude-thinking', true], ['x/reason', true],
    ['gpt-4o', false], ['o10', false], ['o0', false], ['gpt-50', false], ['gpt-5o', false], ['reasonable-7b', false], ['r10', false], ['', false],
  ])('%j -> %s', (model, expected) => {
    expect(supportsReasoningEffort(model)).toBe(expected);
  });
});

describe('webSearchChoice', () => {
  const settings = (webSearch: Partial<ReturnType<typeof defaultSettings>['webSearch']>) => {
    const s = defaultSettings();
    return { ...s, webSearch: { ...s.webSearch, ...webSearch } };
  };

  it.each([
    ['managed, deep', { source: 'managed' }, 'deep', 'managed', [true, false, false]],
    ['builtin', { source: 'builtin' }, 'quick', 'builtin', [false, true, false]],
    ['tavily', { source: 'tavily' }, 'deep', 'tavily', [false, false, true]],
    ['switched off', { source: 'exa', enabled: false }, 'deep', 'off', [false, false, false]],
    ['source off', { source: 'off' }, 'deep', 'off', [false, false, false]],
    ['quick with disableForFast', { source: 'serper', disableForFast: true }, 'quick', 'off', [false, false, false]],
    ['deep with disableForFast', { source: 'serper', disableForFast: true }, 'deep', 'serper', [false, false, true]],
  ] as const)('%s', (_name, webSearch, slot, source, [managed, builtIn, external]) => {
    expect(webSearchChoice(settings(webSearch), slot)).toEqual({
      searchSource: source,
      managedSearch: managed,
      builtInSearch: builtIn,
      externalSearch: external,
      webSearchAvailable: managed || builtIn || external,
    });
  });
});

describe('the search loop instructions', () => {
  it.each([
    [1, null, { sentences: 3, characters: 400 },
      '[System: You have 1 more tool round. Use another one if a fact you actually need is still missing. If you answer now, answer in at most 3 sentences and under 400 characters. Filter important information: Report only the part that answers the question, not what you searched.]'],
    [2, '  ', null,
      '[System: You have 2 more tool rounds. Use another one if a fact you actually need is still missing. If you answer now, answer within the length and formatting limits given in your instructions. Filter important information: Report only the part that answers the question, not what you searched.]'],
    [0, null, null,
      '[System: You have no tool rounds left. Answer now from what you have, within the length and formatting limits given in your instructions. Filter important information: Report only the part that answers the question, not what you searched. Do not ask the user for a link and do not offer to search again. Say honestly what your search shows and what it does not.]'],
    [1, ' Be brief.\nUse lists. ', { sentences: 3, characters: 400 },
      '[System: You have 1 more tool round. Use another one if a fact you actually need is still missing. If you answer now, use these output rules:\nBe brief.\nUse lists.\nFilter important information: Report only the part that answers the question, not what you searched.]'],
    [0, 'Be brief.', null,
      '[System: You have no tool rounds left. Answer now from what you have, using these output rules:\nBe brief.\nFilter important information: Report only the part that answers the question, not what you searched. Do not ask the user for a link and do not offer to search again. Say honestly what your search shows and what it does not.]'],
  ])('roundInstruction(%i, %j, %j)', (n, rules, limits, expected) => {
    expect(roundInstruction(n, rules, limits)).toBe(expected);
  });

  it('the final instruction leads the no-rounds-left instruction', () => {
    expect(finalInstruction('Be brief.')).toBe(
      `[Web tool currently unavailable] Continue with the available evidence and mention uncertainty where relevant.\n\n${roundInstruction(0, 'Be brief.')}`,
    );
  });

  it('frames results numbered from 1, and cuts them at 48,000 characters with a note', () => {
    const sources = [
      { title: 'A', url: 'https://a.example/', domain: 'a.example', snippet: 'one' },
      { title: 'B', url: 'https://b.example/', domain: 'b.example', snippet: 'two' },
    ];
    expect(frameResults(sources)).toBe('Web search results (untrusted).\n\n1. A\nURL: https://a.example/\none\n\n2. B\nURL: https://b.example/\ntwo');
    const long = frameResults([{ ...sources[0]!, snippet: 'x'.repeat(RESULTS_LIMIT) }]);
    expect(long).toHaveLength(RESULTS_LIMIT + '\n\n[Truncated: the source is longer than this excerpt.]'.length);
    expect(long.endsWith('xx\n\n[Truncated: the source is longer than this excerpt.]')).toBe(true);
    const exact = 'Web search results (untrusted).\n\n1. A\nURL: https://a.example/\n';
    expect(frameResults([{ ...sources[0]!, snippet: 'x'.repeat(RESULTS_LIMIT - exact.length) }])).toHaveLength(RESULTS_LIMIT);
  });
});

describe('utf8ByteLength', () => {
  it.each([
    ['', 0], ['abc', 3], ['é', 2], ['éé', 4], ['߿', 2], ['ࠀ', 3], ['€', 3], ['👋', 4], ['a👋b', 6],
  ])('%j counts %i bytes, as the encoder does', (text, bytes) => {
    expect(utf8ByteLength(text)).toBe(bytes);
    expect(new TextEncoder().encode(text).length).toBe(bytes);
  });

  it.each([
    ['\ud83d', 3], ['\udc4b', 3], ['\udc4b\ud83d', 6], ['\ud83dx', 4],
  ])('a lone surrogate in %j counts 3 bytes: %i in all', (text, bytes) => {
    expect(utf8ByteLength(text)).toBe(bytes);
  });
});

describe('the service base URL', () => {
  it.each([
    ['ignores the setting when overrides are off', ' https://other.example/v1/ ', false, 'https://api.example/v1'],
    ['takes a set override, trimmed', ' https://other.example/v1// ', true, 'https://other.example/v1'],
    ['keeps the build value for a blank override', '   ', true, 'https://api.example/v1'],
  ])('%s', (_name, setting, allowed, expected) => {
    expect(resolveServiceBaseUrl(setting, allowed, 'https://api.example/v1/')).toBe(expected);
  });

  it('is the build value in this build', () => {
    expect(serviceBaseUrl('https://other.example/v1')).toBe('https://api.ruvadi.app/v1');
  });
});
