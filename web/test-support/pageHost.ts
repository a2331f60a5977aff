// What the page views' tests share: a fresh fake host for each test with fake timers, empty
// storage and notices and the English interface, and the rendered views removed afterwards.
import { act, cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { setHost } from '../src/bridge/hostHolder';
import { FakeBackend } from '../src/fake/fakeBackend';
import { setLanguage } from '../src/i18n/language';
import { resetNoticesForTests } from '../src/notices/store';
import { resetStorageForTests } from '../src/shell/storage';

export interface PageHost {
  /** This test's back-end; replaced before every test. */
  backend: FakeBackend;
}

export function usePageHost(label = 'chat-1'): PageHost {
  const host = { backend: new FakeBackend() };
  beforeEach(() => {
    vi.useFakeTimers();
    resetStorageForTests();
    localStorage.clear();
    host.backend = new FakeBackend();
    setHost(host.backend.host(label));
  });
  afterEach(() => {
    cleanup();
    resetNoticesForTests();
    setHost(null);
    setLanguage('en');
    vi.useRealTimers();
  });
  return host;
}

/** Lets the page's promises and zero-delay timers run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await act(() => vi.advanceTimersByTimeAsync(0));
}
