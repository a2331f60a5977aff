import { useEffect, useState } from 'react';
import { getPlatformCapabilities, onPlatformCapabilitiesChanged, type PlatformCapabilities } from '../bridge';

let shared: Promise<PlatformCapabilities> | null = null;

/** One fetch per page for all callers; a failed fetch is forgotten so the next caller asks again. */
function fetchShared(): Promise<PlatformCapabilities> {
  shared ??= getPlatformCapabilities();
  const pending = shared;
  pending.catch(() => {
    if (shared === pending) shared = null;
  });
  return pending;
}

export function usePlatformCapabilities(): PlatformCapabilities | null {
  const [caps, setCaps] = useState<PlatformCapabilities | null>(null);
  useEffect(() => {
    let live = true;
    let unsubscribe: (() => void) | undefined;
    fetchShared().then(
      (value) => live && setCaps(value),
      () => {},
    );
    onPlatformCapabilitiesChanged((value) => live && setCaps(value)).then(
      (off) => (live ? (unsubscribe = off) : off()),
      () => {},
    );
    return () => {
      live = false;
      unsubscribe?.();
    };
  }, []);
  return caps;
}

export function resetCapabilitiesForTests(): void {
  shared = null;
}
