// The worker of the pill page: runs one text action and shows its view; Cancel and the
// back-end's "headless-escape" reach it, and the page's end stops it.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { onHeadlessEscape, type ChipId } from '../bridge';
import type { CaptureOutcome } from '../app/chat/captureOutcome';
import type { AppSettings } from '../settings/defaults';
import { ViewBoundary } from '../notices/ViewBoundary';
import { HeadlessPill } from './HeadlessPill';
import { createHeadlessRun } from './headlessRun';

export interface HeadlessWorkerProps {
  chip: ChipId;
  settings: AppSettings;
  capture: Promise<CaptureOutcome | null>;
}

export function HeadlessWorker({ chip, settings, capture }: HeadlessWorkerProps) {
  // One run for the page, made once even when a render runs twice.
  const [run] = useState(() => createHeadlessRun({ chip, settings, capture }));
  const view = useSyncExternalStore(run.subscribe, run.getView);

  const mounted = useRef(0);
  useEffect(() => {
    mounted.current += 1;
    run.start();
    let live = true;
    let off: (() => void) | null = null;
    onHeadlessEscape(() => run.cancel()).then(
      (unsubscribe) => (live ? (off = unsubscribe) : unsubscribe()),
      () => null,
    );
    const ended = () => run.end();
    window.addEventListener('pagehide', ended);
    return () => {
      live = false;
      off?.();
      window.removeEventListener('pagehide', ended);
      mounted.current -= 1;
      // A remount in the same task (a render run twice) keeps the run; a real unmount ends it.
      void Promise.resolve().then(() => mounted.current === 0 && run.end());
    };
  }, [run]);

  return (
    <ViewBoundary view="pill" fallback={null} onFailed={() => run.viewFailed()}>
      <HeadlessPill chip={chip} view={view} onCancel={() => run.cancel()} />
    </ViewBoundary>
  );
}
