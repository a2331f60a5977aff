// @vitest-environment node
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from '../bridge';
import { FakeBackend } from '../fake/fakeBackend';
import { getNotices, resetNoticesForTests } from '../notices';
import { docx, slideXml, zipOf } from '../../test-support/officeFixtures';
import { preparePdfJsForNode } from '../../test-support/pdfjsInNode';
import { writePdf } from '../../test-support/pdfWriter';
import {
  dedupeContextItems,
  estimatedImageBytes,
  fileTooLargeArgs,
  ingestionLimits,
  isBareUuid,
  pageCount,
  resetIngestionForTests,
  setIngestionLimits,
  type ContextItem,
} from './contextItems';
import { EXTRACTION_FAILED, EXTRACTION_TIMEOUT_MS, runExtractionWorker, type ExtractionWorker } from './extractionWorker';
import { textItem } from './contextItems';
import { imageFromDataUrl, ingestBytes, ingestPath, setOfficeRunnersForTests } from './ingest';
import { extractLegacyOfficeText } from './legacyOfficeExtraction';
import { extractOfficeText } from './officeExtraction';

let backend: FakeBackend;
const ascii = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const TICKET = 'a'.repeat(32);

/** A file answer of read_ticketed: a 32-bit header length, the JSON header, the bytes. */
function fileAnswer(header: object, body: Uint8Array): Uint8Array {
  const h = new TextEncoder().encode(JSON.stringify(header));
  const out = new Uint8Array(4 + h.length + body.length);
  new DataView(out.buffer).setUint32(0, h.length, true);
  out.set(h, 4);
  out.set(body, 4 + h.length);
  return out;
}

beforeAll(preparePdfJsForNode);

beforeEach(() => {
  backend = new FakeBackend();
  bridge.setHost(backend.host('chat-1'));
  resetIngestionForTests();
  resetNoticesForTests();
  setOfficeRunnersForTests({
    office: async (bytes, ext, limit) => extractOfficeText(bytes, ext, limit),
    legacy: async (bytes, ext, limit) => extractLegacyOfficeText(bytes, ext, limit),
  });
});

afterEach(() => {
  bridge.setHost(null);
  setOfficeRunnersForTests(null);
});

describe('ingestBytes', () => {
  const svg = ascii('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>');

  it.each<[string, string, Uint8Array, string, Partial<ContextItem>]>([
    ['a text file', 'notes.TXT', ascii('Hallo'), '', { kind: 'file', name: 'notes.TXT', text: 'Hallo', size: 5 }],
    ['a text file name', 'src/Makefile', ascii('all:\n'), '', { kind: 'file', text: 'all:\n' }],
    ['a text MIME type', 'download', ascii('{"a":1}'), 'application/json; charset=utf-8', { kind: 'file', text: '{"a":1}' }],
    ['text of an unknown type', 'data.xyz', ascii('plain words'), '', { kind: 'file', text: 'plain words' }],
    ['binary of an unknown type', 'data.bin', Uint8Array.of(0, 1, 2, 3, 0, 1, 2, 3), '', { kind: 'rejected', reason: 'Binary file (.bin) is not supported. This format cannot yet be read as AI context.' }],
    ['a .txt that starts with "MZ"', 'a.txt', ascii('MZ\x90\x00\x03'), '', { kind: 'rejected', reason: 'The file does not look like readable text (binary data or unknown encoding).' }],
    ['a .zip pasted as bytes', 'a.zip', zipOf({ 'a.txt': 'x' }), '', { kind: 'rejected', reason: 'Binary file (.zip) is not supported. This format cannot yet be read as AI context.' }],
    ['a .pub', 'flyer.pub', Uint8Array.of(0xd0, 0xcf, 0x11, 0xe0), '', { kind: 'rejected', reason: '.pub files are not supported yet. Please export as PDF.' }],
    ['a .ppt', 'talk.ppt', Uint8Array.of(0xd0, 0xcf, 0x11, 0xe0), '', { kind: 'rejected', reason: '.ppt files are not supported yet. Please export as .pptx or PDF.' }],
    ['a .pptx without text', 'empty.pptx', zipOf({ 'ppt/slides/slide1.xml': slideXml([]) }), '', { kind: 'rejected', reason: '.pptx-file contains no readable text.' }],
    ['a docx', 'brief.docx', docx(['Sehr geehrte', 'Damen']), '', { kind: 'file', text: 'Sehr geehrte\nDamen', truncated: false }],
    ['a docx by MIME type alone', 'download', docx(['x']), 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', { kind: 'file', text: 'x' }],
    ['a damaged docx', 'kaputt.docx', docx(['x']).subarray(0, 40), '', { kind: 'rejected', reason: 'kaputt.docx could not be read: invalid zip data' }],
    ['an SVG the page cannot draw', 'logo.svg', svg, '', { kind: 'file', name: 'logo.svg', text: new TextDecoder().decode(svg) }],
    ['a PDF by MIME type', 'download', writePdf([{ text: 'Ein PDF mit genug Text darin.' }]), 'application/pdf', { kind: 'file', text: 'Ein PDF mit genug Text darin.\n\n' }],
  ])('%s', async (_name, name, bytes, mime, expected) => {
    const item = await ingestBytes(name, bytes, bytes.length, mime);
    expect(item).toMatchObject(expected);
    expect(item.id).toBe('ctx-1');
    expect('contentSha256' in item && item.contentSha256).toMatch(/^[0-9a-f]{64}$/);
  });

  it('hashes with SHA-256', async () => {
    const item = await ingestBytes('a.txt', ascii('abc'));
    expect(item).toMatchObject({ contentSha256: 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad' });
  });

  it('appends the truncation note to a cut office text', async () => {
    setIngestionLimits(1024, 1568);
    const bytes = docx(['y'.repeat(5000)]);
    const item = await ingestBytes('lang.docx', bytes);
    expect(item).toMatchObject({ kind: 'file', truncated: true });
    const text = item.kind === 'file' ? item.text : '';
    expect(text).toBe(`${'y'.repeat(1024)}\n\n[… truncated: file is ${Math.round(bytes.length / 1024)} KB; only the first 1 KB were sent]`);
  });

  it('posts the "pdf-truncated" notice for a cut PDF', async () => {
    setIngestionLimits(1024, 1568);
    const page = 'p'.repeat(600);
    const item = await ingestBytes('lang.pdf', writePdf([{ text: page }, { text: page }, { text: page }]));
    expect(item).toMatchObject({ kind: 'file', truncated: true });
    expect(getNotices()).toEqual([
      expect.objectContaining({ key: 'pdf-truncated', kind: 'warn', text: expect.stringContaining('shortened from page 2 onward; 1 of the 3') }),
    ]);
  });

  it('rejects an encrypted PDF with the library\'s message', async () => {
    const { readFileSync } = await import('node:fs');
    const bytes = new Uint8Array(readFileSync('test-support/fixtures/encrypted.pdf'));
    expect(await ingestBytes('geheim.pdf', bytes)).toMatchObject({ kind: 'rejected', reason: 'No password given' });
  });

  it('falls back to the back-end for an image the page cannot scale, and rejects one neither can read', async () => {
    backend.answer('decode_image_bytes', { name: 'x', mime: 'image/png', base64: 'iVBORw0KGgo=', size: 8 });
    expect(await ingestBytes('photo.heic', ascii('heic!'), 5)).toMatchObject({ kind: 'image', dataUrl: 'data:image/png;base64,iVBORw0KGgo=', size: 8 });
    backend.fail('decode_image_bytes', 'no decoder');
    expect(await ingestBytes('photo.heic', ascii('heic!'), 5)).toMatchObject({ kind: 'rejected', reason: 'Image could not be read.' });
  });
});

describe('ingestPath', () => {
  it('refuses a .zip before reading it', async () => {
    expect(await ingestPath('C:\\Users\\a\\Downloads\\setup.ZIP', TICKET)).toMatchObject({ kind: 'rejected', name: 'setup.ZIP' });
    expect(backend.calls).toEqual([]);
  });

  it('reads other files by ticket and ingests them under the reported name', async () => {
    backend.answer('read_ticketed', fileAnswer({ mime: 'text/plain', size: 5, name: 'Notiz.txt' }, ascii('Hallo')));
    expect(await ingestPath('C:\\a\\notiz.txt', TICKET)).toMatchObject({ kind: 'file', name: 'Notiz.txt', text: 'Hallo' });
    expect(backend.callsOf('read_ticketed')[0]!.args).toEqual({ ticket: TICKET, path: 'C:\\a\\notiz.txt' });
  });

  it('refuses a file the back-end reports over the file limit', async () => {
    setIngestionLimits(161_000, 1568, 3 * 1024 * 1024);
    backend.answer('read_ticketed', fileAnswer({ mime: 'text/plain', size: 5 * 1024 * 1024, name: 'big.txt' }, ascii('x')));
    expect(await ingestPath('/big.txt', TICKET)).toMatchObject({ kind: 'rejected', name: 'big.txt', reason: 'File is too large (5 MB). Files up to 3 MB are supported.' });
  });

  it.each([
    [{ status: 'ok', name: 'scan.tif', mime: 'image/png', base64: 'AAAA', size: 3, contentSha256: 'f'.repeat(64) }, { kind: 'image', dataUrl: 'data:image/png;base64,AAAA', size: 3, contentSha256: 'f'.repeat(64) }],
    [{ status: 'too_large', name: 'scan.tif', size: 500_000 }, { kind: 'rejected', reason: 'File is too large (<1 MB). Files up to 25 MB are supported.' }],
    [{ status: 'unreadable', name: 'scan.tif' }, { kind: 'rejected', reason: 'Image could not be read.' }],
  ])('has the back-end decode a .tif: %o', async (answer, expected) => {
    backend.answer('decode_image_ticketed', answer);
    expect(await ingestPath('D:/scan.tif', TICKET)).toMatchObject(expected);
    expect(backend.callsOf('decode_image_ticketed')[0]!.args).toEqual({ ticket: TICKET, path: 'D:/scan.tif', maxEdge: 1568, maxBytes: 26_214_400 });
  });

  it('refuses a decoded image whose data URL is over the file limit', async () => {
    setIngestionLimits(161_000, 1568, 2 * 1024 * 1024);
    backend.answer('decode_image_ticketed', { status: 'ok', name: 'big.ico', mime: 'image/png', base64: 'A'.repeat(3 * 1024 * 1024), size: 9, contentSha256: 'e'.repeat(64) });
    expect(await ingestPath('big.ico', TICKET)).toMatchObject({ kind: 'rejected', reason: 'Image is larger than 2 MB even after scaling.' });
  });

  it('rejects the call when the back-end command fails', async () => {
    backend.fail('read_ticketed', 'Ticket abgelaufen');
    await expect(ingestPath('/a.txt', TICKET)).rejects.toThrow('Ticket abgelaufen');
  });
});

describe('items and limits', () => {
  it('clamps the limits and keeps the file limit when none is given', () => {
    setIngestionLimits(10.7, 100, 5000.9);
    setIngestionLimits(2048.5, 2000.2);
    expect(ingestionLimits()).toEqual({ textLimit: 2048, imageEdge: 2000, fileLimit: 5000 });
    setIngestionLimits(5000, 5000, 0);
    expect(ingestionLimits().fileLimit).toBe(1);
  });

  it.each([
    [1024, ['<1', 25]],
    [1024 * 1024, [1, 25]],
    [30 * 1024 * 1024 + 600 * 1024, [31, 25]],
  ])('fileTooLargeArgs(%s)', (size, expected) => expect(fileTooLargeArgs(size)).toEqual(expected));

  it('cuts a text item at the text limit, in characters', () => {
    setIngestionLimits(1024, 1568);
    expect(textItem('ä'.repeat(1025), 'Clipboard')).toMatchObject({ id: 'ctx-1', kind: 'text', source: 'Clipboard', text: 'ä'.repeat(1024), truncated: true });
    expect(textItem('kurz')).toMatchObject({ id: 'ctx-2', source: 'Selection', truncated: false });
  });

  it.each([
    ['no comma', 'data:image/png;base64', { dataUrl: 'data:image/png;base64' }, false],
    ['bad Base64', 'data:image/png;base64,***', { dataUrl: 'data:image/png;base64,***' }, false],
    ['readable bytes the page cannot scale', 'data:image/png;base64,YWJj', { dataUrl: 'data:image/png;base64,YWJj', contentSha256: 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad' }, true],
  ])('imageFromDataUrl with %s', async (_name, dataUrl, expected, hashed) => {
    const item = await imageFromDataUrl(dataUrl);
    expect(item).toMatchObject({ kind: 'image', name: 'screenshot.png', ...expected });
    expect('contentSha256' in item).toBe(hashed);
  });

  it('drops items whose hash is known or came earlier in the same list', () => {
    const file = (id: string, hash?: string): ContextItem => ({ id, kind: 'file', name: id, size: 1, text: '', truncated: false, ...(hash ? { contentSha256: hash } : {}) });
    const { items, duplicateCount } = dedupeContextItems([file('a', 'h1'), file('b')], [file('c', 'h1'), file('d'), file('e', 'h2'), file('f', 'h2'), file('g')]);
    expect(items.map((i) => i.id)).toEqual(['d', 'e', 'g']);
    expect(duplicateCount).toBe(2);
  });

  it('estimates image bytes and counts pages', () => {
    const image: ContextItem = { id: 'i', kind: 'image', name: 'a.svg', dataUrl: 'x'.repeat(400), text: '<svg/>', sendAsText: false };
    const doc: ContextItem = { id: 'd', kind: 'document', name: 'a.pdf', size: 1, truncated: false, contentSha256: 'h', pages: [{ name: 'Seite 1', dataUrl: 'x'.repeat(100) }, { name: 'Seite 2', dataUrl: 'x'.repeat(20) }] };
    expect([estimatedImageBytes(image), estimatedImageBytes({ ...image, sendAsText: true }), estimatedImageBytes(doc)]).toEqual([300, 0, 90]);
    expect([pageCount(doc), pageCount(image)]).toEqual([2, 0]);
  });

  it.each([
    ['  123E4567-e89b-12d3-a456-426614174000\n', true],
    ['123e4567e89b12d3a456426614174000', false],
    ['id 123e4567-e89b-12d3-a456-426614174000', false],
    ['123e4567-e89b-12d3-a456-42661417400g', false],
  ])('isBareUuid(%j) is %s', (text, expected) => expect(isBareUuid(text)).toBe(expected));
});

describe('the extraction worker runner', () => {
  class ScriptedWorker implements ExtractionWorker {
    onmessage: ((event: MessageEvent) => void) | null = null;
    onerror: ((event: ErrorEvent) => void) | null = null;
    posted: { message: unknown; transfer: Transferable[] }[] = [];
    terminated = 0;
    postMessage(message: unknown, transfer: Transferable[]) {
      this.posted.push({ message, transfer });
    }
    terminate() {
      this.terminated += 1;
    }
    reply(data: unknown) {
      this.onmessage?.({ data } as MessageEvent);
    }
  }

  afterEach(() => vi.useRealTimers());

  it('posts a transferred copy and ends the worker after its one answer', async () => {
    const worker = new ScriptedWorker();
    const bytes = Uint8Array.of(1, 2, 3);
    const result = runExtractionWorker(() => worker, bytes, 'docx', 99);
    const [{ message, transfer }] = worker.posted as [{ message: { bytes: Uint8Array; ext: string; charLimit: number }; transfer: Transferable[] }];
    expect(message).toMatchObject({ ext: 'docx', charLimit: 99 });
    expect(message.bytes.buffer).not.toBe(bytes.buffer);
    expect(transfer).toEqual([message.bytes.buffer]);
    worker.reply({ ok: true, text: 'T', truncated: 'yes' });
    await expect(result).resolves.toEqual({ text: 'T', truncated: false });
    expect(worker.terminated).toBe(1);
  });

  it.each([
    [{ ok: true, text: 5 }, EXTRACTION_FAILED],
    [{ ok: false, error: 'XLS contains no readable sheets.' }, 'XLS contains no readable sheets.'],
    [{ ok: false }, EXTRACTION_FAILED],
    [null, EXTRACTION_FAILED],
  ])('fails on the answer %o', async (answer, message) => {
    const worker = new ScriptedWorker();
    const result = runExtractionWorker(() => worker, Uint8Array.of(1), 'xls', 9);
    worker.reply(answer);
    await expect(result).rejects.toThrow(message);
    expect(worker.terminated).toBe(1);
  });

  it('fails and ends the worker on an error event, or when it has not answered in 60 s', async () => {
    const broken = new ScriptedWorker();
    const failed = runExtractionWorker(() => broken, Uint8Array.of(1), 'doc', 9);
    broken.onerror?.({} as ErrorEvent);
    await expect(failed).rejects.toThrow(EXTRACTION_FAILED);
    expect(broken.terminated).toBe(1);

    vi.useFakeTimers();
    const silent = new ScriptedWorker();
    const waiting = runExtractionWorker(() => silent, Uint8Array.of(1), 'xls', 9);
    const settled = vi.fn();
    waiting.catch(settled);
    await vi.advanceTimersByTimeAsync(EXTRACTION_TIMEOUT_MS - 1);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await expect(waiting).rejects.toThrow(EXTRACTION_FAILED);
    expect(silent.terminated).toBe(1);
    silent.reply({ ok: true, text: 'late' });
    expect(silent.terminated).toBe(1);
  });
});
