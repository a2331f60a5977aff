// Context ingestion: every attached input becomes one context item. The PDF and office
// extractors are left out here: they are loaded on first use.
export * from './contextItems';
export { decodeTextBytes, type DecodedText } from './textDecoding';
export { scaleImageInPage, scaleFactor } from './images';
export { extensionOf, imageFromDataUrl, ingestBytes, ingestPath, sha256Hex } from './ingest';
export { EXTRACTION_FAILED, EXTRACTION_TIMEOUT_MS } from './extractionWorker';
