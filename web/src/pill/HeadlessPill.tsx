// The pill's view: one status line in a rounded surface with a cancel button; the window is
// fitted to the surface after every change of what it shows.
import '../styles/pill.css';
import { useLayoutEffect, useRef } from 'react';
import { headlessPillFit, type ChipId } from '../bridge';
import { useTranslate } from '../i18n';
import type { PillView } from './headlessRun';

/** The pill's margin on each side of the surface. */
const FIT_MARGIN = 16;

export function HeadlessPill({ chip, view, onCancel }: { chip: ChipId; view: PillView; onCancel(): void }) {
  const t = useTranslate();
  const surface = useRef<HTMLDivElement>(null);
  const { phase, text, detail } = view;

  useLayoutEffect(() => {
    const element = surface.current;
    if (phase === 'hidden' || !element) return;
    let fitted = -1;
    const fit = () => {
      const width = element.getBoundingClientRect().width;
      if (width === fitted) return;
      fitted = width;
      void headlessPillFit(width + FIT_MARGIN).catch(() => null);
    };
    fit();
    // The surface also changes width when its typeface arrives after the first paint, which may
    // be before the observer's first report: each report is compared with the width fitted last.
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(fit);
    observer.observe(element);
    return () => observer.disconnect();
  }, [phase, text]);

  if (phase === 'hidden') return null;
  const hint = t(phase === 'error' ? 'headlessCloseHint' : 'headlessCancelHint');
  return (
    <div className="chip-pill" data-view="pill" data-chip={chip} data-phase={phase} role="status" aria-live="polite" title={detail}>
      <div className="chip-pill-surface" ref={surface}>
        {phase === 'error' ? (
          <>
            <div className="chip-pill-countdown" aria-hidden="true" />
            <AlertIcon />
            <span className="chip-pill-text">{text}</span>
          </>
        ) : (
          <span className="chip-pill-live">{text}</span>
        )}
        <button type="button" className="chip-pill-cancel" title={hint} aria-label={hint} disabled={phase === 'applying'} onClick={onCancel}>
          <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
            <path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
          </svg>
        </button>
      </div>
    </div>
  );
}

function AlertIcon() {
  return (
    <svg className="chip-pill-alert" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <path d="M8 4.6v4.2" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
      <circle cx="8" cy="11.2" r=".95" fill="currentColor" />
    </svg>
  );
}
