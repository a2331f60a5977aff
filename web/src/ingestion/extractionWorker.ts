// Runs one office extraction in a worker of its own: the bytes are copied and the copy's
// buffer transferred, the first answer is taken and the worker ended.
import type { ExtractedText } from './officeExtraction';

export const EXTRACTION_FAILED = 'Office extraction failed.';
/** A worker that has not answered by then is ended, so a looping file cannot hold the attachment. */
export const EXTRACTION_TIMEOUT_MS = 60_000;

export interface ExtractionRequest {
  bytes: Uint8Array;
  ext: string;
  charLimit: number;
}

export type ExtractionAnswer = { ok: true; text: string; truncated: boolean } | { ok: false; error: string };

/** The least of a worker that the runner needs. */
export interface ExtractionWorker {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  onmessageerror?: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
}

export function runExtractionWorker(
  create: () => ExtractionWorker,
  bytes: Uint8Array,
  ext: string,
  charLimit: number,
): Promise<ExtractedText> {
  return new Promise((resolve, reject) => {
    let worker: ExtractionWorker;
    try {
      worker = create();
    } catch {
      reject(new Error(EXTRACTION_FAILED));
      return;
    }
    let settled = false;
    const finish = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      worker.onmessage = null;
      worker.onerror = null;
      worker.terminate();
      outcome();
    };
    const fail = (message?: unknown) =>
      finish(() => reject(new Error(typeof message === 'string' && message ? message : EXTRACTION_FAILED)));
    const timer = setTimeout(() => fail(), EXTRACTION_TIMEOUT_MS);
    worker.onmessage = (event: MessageEvent) => {
      const answer = event.data as Partial<{ ok: unknown; text: unknown; truncated: unknown; error: unknown }> | null;
      if (answer && answer.ok === true && typeof answer.text === 'string') {
        const text = answer.text;
        finish(() => resolve({ text, truncated: answer.truncated === true }));
      } else {
        fail(answer?.error);
      }
    };
    worker.onerror = () => fail();
    worker.onmessageerror = () => fail();
    const copy = bytes.slice();
    try {
      worker.postMessage({ bytes: copy, ext, charLimit } satisfies ExtractionRequest, [copy.buffer]);
    } catch {
      fail();
    }
  });
}

/** The worker side: answers each request once with the extractor's result or its error text. */
export function serveExtraction(
  scope: { onmessage: ((event: MessageEvent) => void) | null; postMessage(message: unknown): void },
  extract: (bytes: Uint8Array, ext: string, charLimit: number) => ExtractedText | Promise<ExtractedText>,
): void {
  scope.onmessage = async (event: MessageEvent) => {
    const { bytes, ext, charLimit } = event.data as ExtractionRequest;
    let answer: ExtractionAnswer;
    try {
      const result = await extract(bytes, ext, charLimit);
      answer = { ok: true, text: result.text, truncated: result.truncated };
    } catch (error) {
      answer = { ok: false, error: error instanceof Error && error.message ? error.message : EXTRACTION_FAILED };
    }
    scope.postMessage(answer);
  };
}
