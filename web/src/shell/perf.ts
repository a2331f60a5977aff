// Performance marks and measures of the page; failures of the timeline are ignored.

function perfLogEnabled(): boolean {
  try {
    return new URLSearchParams(window.location.search).get('perf') === '1';
  } catch {
    return false;
  }
}

let perfLog: boolean | undefined;

export function isPerfLogEnabled(): boolean {
  perfLog ??= perfLogEnabled();
  return perfLog;
}

export function mark(name: string): void {
  try {
    performance.mark(name);
    if (isPerfLogEnabled()) console.debug(`[perf] mark ${name} ${performance.now().toFixed(1)}ms`);
  } catch {
    // a missing or full timeline must not disturb the page
  }
}

export function measure(name: string, startMark: string, endMark?: string): void {
  try {
    const entry = performance.measure(name, startMark, endMark);
    if (isPerfLogEnabled() && entry) console.debug(`[perf] ${name} ${entry.duration.toFixed(1)}ms`);
  } catch {
    // a mark that was never set makes the measure fail; that is not an error of the page
  }
}
