// @vitest-environment node
// Every test file runs in a process of its own, so freezing the prototypes here stays here.
import * as XLSX from 'xlsx';
import { expect, it } from 'vitest';
import { buildDoc } from '../../test-support/officeFixtures';
import { freezeIntrinsics } from './freezeIntrinsics';

it('the legacy reader still reads .xls, .xlsm, .xlsb and .doc with the prototypes frozen, and they stay unpolluted', async () => {
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([['a', 1]]), 'S');
  const files = (['biff8', 'xlsm', 'xlsb'] as const).map((bookType) => new Uint8Array(XLSX.write(book, { type: 'array', bookType }) as ArrayBuffer));
  const doc = buildDoc({ pieces: [{ text: 'Wort' }] });

  freezeIntrinsics();
  const { extractLegacyOfficeText } = await import('./legacyOfficeExtraction');
  expect(files.map((bytes, i) => extractLegacyOfficeText(bytes, ['xls', 'xlsm', 'xlsb'][i]!, 100).text)).toEqual(['a\t1', 'a\t1', 'a\t1']);
  expect(extractLegacyOfficeText(doc, 'doc', 100).text).toBe('Wort');
  expect(() => {
    (Object.prototype as Record<string, unknown>).polluted = true;
  }).toThrow(TypeError);
  expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  expect(Object.isFrozen(Array.prototype) && Object.isFrozen(Object.getPrototypeOf(Uint8Array.prototype))).toBe(true);
});
