// The ingestion probe page: images, SVGs, PDFs and office files read in the page and its workers.
import { join } from 'node:path';
import { assert, same, test, openPage, env } from '../harness.mjs';

async function withIngestionPage(fn) {
  const opened = await openPage('chat-1', 'browser/ingestion.html', { origin: env.ingestionServer.url });
  const { context, page, response, violations, errors } = opened;
  try {
    assert(response.headers()['content-security-policy'] === env.ingestionServer.csp, 'the probe page is served with the configured CSP');
    await page.waitForFunction(() => window.__ruvaIngestionProbe !== undefined);
    await fn(page);
    assert(violations.length === 0, `CSP violations: ${violations.join(', ')}`);
    assert(errors.length === 0, `page errors: ${errors.join(', ')}`);
  } finally {
    await context.close();
  }
}


test('images are scaled in the page: long edge to 1568 but the short edge kept at 768, PNG only with alpha', async () => {
  await withIngestionPage(async (page) => {
    for (const [w, h, alpha, expected] of [
      [4000, 1000, false, { kind: 'image', width: 3072, height: 768, mime: 'image/jpeg' }],
      [1000, 800, false, { kind: 'image', width: 1000, height: 800, mime: 'image/jpeg' }],
      [3000, 3000, false, { kind: 'image', width: 1568, height: 1568, mime: 'image/jpeg' }],
      [3000, 3000, true, { kind: 'image', width: 1568, height: 1568, mime: 'image/png' }],
    ]) {
      const got = await page.evaluate(([a, b, c]) => window.__ruvaIngestionProbe.image(a, b, c), [w, h, alpha]);
      assert(same(got, expected), `${w}x${h}${alpha ? ' with alpha' : ''}: ${JSON.stringify(got)}`);
    }
  });
});

test('an SVG becomes a scaled image that carries its source', async () => {
  await withIngestionPage(async (page) => {
    const got = await page.evaluate(() => window.__ruvaIngestionProbe.svg());
    assert(got.kind === 'image' && got.width === 1568 && got.height === 784, `svg ${JSON.stringify({ ...got, text: undefined })}`);
    assert(got.text.startsWith('<svg') && got.textTruncated === false, 'the SVG source is kept as text');
  });
});

test('scanned PDFs are rendered by pdf.js in its worker within the page budget, larger ones smaller and harder compressed', async () => {
  await withIngestionPage(async (page) => {
    const five = await page.evaluate(() => window.__ruvaIngestionProbe.scannedPdf(5, 4600));
    assert(five.kind === 'pages' && same(five.names, ['Seite 1', 'Seite 2']), `5 pages: ${JSON.stringify(five).slice(0, 300)}`);
    const expected = { includedPages: 2, cutAtPage: 3, totalPages: 5, estimatedTokens: 1608, tokenLimit: 2000, reason: 'token_limit' };
    assert(same(five.truncation, expected), `truncation ${JSON.stringify(five.truncation)}`);
    // Letter pages (612 x 792 points): 1568 / 792 = 1.98.
    assert(same(five.first, { width: 1211, height: 1568, mime: 'image/jpeg' }), `5-page size ${JSON.stringify(five.first)}`);
    assert(five.quant === 4, `quality 0.86 gives the first quantiser 4, not ${five.quant}`);
    const thirty = await page.evaluate(() => window.__ruvaIngestionProbe.scannedPdf(30, 161000));
    assert(thirty.kind === 'pages' && thirty.names.length === 30 && thirty.truncation === null, `30 pages: ${JSON.stringify(thirty).slice(0, 300)}`);
    assert(same(thirty.first, { width: 989, height: 1280, mime: 'image/jpeg' }), `30-page size ${JSON.stringify(thirty.first)}`);
    assert(thirty.quant === 6, `quality 0.82 gives the first quantiser 6, not ${thirty.quant}`);
    // The scale stays within 1..2: a 2,000-point page is not shrunk below scale 1, a 500-point one not grown past 2.
    const sizes = await page.evaluate(() => window.__ruvaIngestionProbe.pageSizes([[2000, 1000], [500, 400]]));
    assert(same(sizes, [{ width: 2000, height: 1000, mime: 'image/jpeg' }, { width: 1000, height: 800, mime: 'image/jpeg' }]), `page sizes ${JSON.stringify(sizes)}`);
    const item = await page.evaluate(() => window.__ruvaIngestionProbe.scannedPdfItem());
    assert(same(item, { kind: 'document', names: ['Seite 1', 'Seite 2'] }), `document item ${JSON.stringify(item).slice(0, 300)}`);
  });
});

test('office files are read in module workers, the workbook reader behind frozen prototypes', async () => {
  await withIngestionPage(async (page) => {
    const workers = [];
    page.on('worker', (w) => workers.push(new URL(w.url()).pathname));
    const texts = await page.evaluate(() => window.__ruvaIngestionProbe.office());
    assert(
      same(texts.slice(0, 3), ['Sehr geehrte Damen\nund Herren', 'Name\tWert\nÄpfel\t3', 'Altes Word\nDokument']),
      `texts ${JSON.stringify(texts)}`,
    );
    assert(texts[3] === 'rejected: kaputt.doc could not be read: DOC OLE file could not be read.', `broken document: ${texts[3]}`);
    assert(workers.length === 4 && workers.every((w) => w.startsWith('/assets/')), `workers ${workers}`);
  });
});
