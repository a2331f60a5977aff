// pdf.js under Vitest: Node 20 lacks Promise.withResolvers (Chromium, where the pages run, has
// it), and outside a page pdf.js runs its worker code on the calling thread.
export async function preparePdfJsForNode(): Promise<void> {
  const promise = Promise as unknown as { withResolvers?: () => unknown };
  promise.withResolvers ??= () => {
    let resolve!: (value: unknown) => void;
    let reject!: (reason: unknown) => void;
    const p = new Promise((res, rej) => ((resolve = res), (reject = rej)));
    return { promise: p, resolve, reject };
  };
  // @ts-expect-error: the worker script ships without type declarations.
  (globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = await import('pdfjs-dist/build/pdf.worker.mjs');
}
