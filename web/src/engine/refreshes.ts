// The refreshes of a page's service store: one in flight per base URL, shared by its callers,
// and a generation number by which an older refresh learns that a newer one replaced it.

export class Refreshes<T> {
  private count = 0;
  private inFlight: { baseUrl: string; promise: Promise<T> } | null = null;

  /** Moves on with every refresh that starts. */
  get generation(): number {
    return this.count;
  }

  /** The refresh for the trimmed base URL: the one in flight for it, or a new one. */
  start(baseUrl: string, work: (baseUrl: string, superseded: () => boolean) => Promise<T>): Promise<T> {
    const b = (baseUrl ?? '').trim();
    if (this.inFlight && this.inFlight.baseUrl === b) return this.inFlight.promise;
    this.count += 1;
    const own = this.count;
    const promise = work(b, () => own !== this.count).finally(() => {
      if (this.inFlight?.promise === promise) this.inFlight = null;
    });
    this.inFlight = { baseUrl: b, promise };
    return promise;
  }
}

/** The text a store keeps for a failed refresh. */
export function refreshFailureText(error: unknown): string {
  if (typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError') return 'Zeitüberschreitung';
  return error instanceof Error ? error.message : String(error);
}
