// A value shown at most once per interval while it keeps changing (a streaming text), and at
// once otherwise.
import { useEffect, useRef, useState } from 'react';

export const UPDATE_INTERVAL_MS = 100;

export function useThrottled<T>(value: T, throttled: boolean, intervalMs = UPDATE_INTERVAL_MS): T {
  const [shown, setShown] = useState(value);
  // The first value counts as shown when the view mounts.
  const shownAt = useRef<number | null>(null);
  shownAt.current ??= Date.now();
  const latest = useRef(value);
  latest.current = value;

  useEffect(() => {
    if (Object.is(value, shown)) return undefined;
    const show = () => {
      shownAt.current = Date.now();
      setShown(latest.current);
    };
    const wait = throttled ? shownAt.current! + intervalMs - Date.now() : 0;
    if (wait <= 0) {
      show();
      return undefined;
    }
    const timer = setTimeout(show, wait);
    return () => clearTimeout(timer);
  }, [value, shown, throttled, intervalMs]);

  return throttled ? shown : value;
}
