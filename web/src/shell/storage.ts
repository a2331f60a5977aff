// Small persistent page values: local storage when it works, an in-memory copy always.
const memory = new Map<string, string>();
let available: boolean | undefined;

function localStorageAvailable(): boolean {
  if (available === undefined) {
    try {
      window.localStorage.setItem('__ctx_probe__', '1');
      window.localStorage.removeItem('__ctx_probe__');
      available = true;
    } catch {
      available = false;
    }
  }
  return available;
}

export function storageGet(key: string): string | null {
  if (localStorageAvailable()) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      // fall through to the page's own copy
    }
  }
  return memory.get(key) ?? null;
}

export function storageSet(key: string, value: string): void {
  memory.set(key, value);
  if (!localStorageAvailable()) return;
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // the in-memory copy keeps the page consistent
  }
}

export function storageRemove(key: string): void {
  memory.delete(key);
  if (!localStorageAvailable()) return;
  try {
    window.localStorage.removeItem(key);
  } catch {
    // nothing more to do
  }
}

/** Every key the page holds: local storage's and the in-memory copy's. */
export function storageKeys(): string[] {
  const keys = new Set(memory.keys());
  if (localStorageAvailable()) {
    try {
      for (let i = 0; i < window.localStorage.length; i += 1) {
        const key = window.localStorage.key(i);
        if (key !== null) keys.add(key);
      }
    } catch {
      // the in-memory keys are what the page knows
    }
  }
  return [...keys];
}

/** For tests: forget the probe result and the in-memory copy. */
export function resetStorageForTests(): void {
  memory.clear();
  available = undefined;
}
