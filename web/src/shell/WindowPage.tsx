// The application window's page: the chat window or the hidden controller. Should it fail as a
// whole, its notice keeps a close button, since a frameless window has no other.
import { useEffect, type ReactNode } from 'react';
import { closeOverlays, hideWindow } from '../bridge';
import { useTranslate } from '../i18n/useTranslate';
import { FailedView, ViewBoundary } from '../notices/ViewBoundary';

const quietly = (p: Promise<unknown>) => void p.catch(() => null);

function closeWindow(): void {
  quietly(closeOverlays());
  quietly(hideWindow());
}

function FailedWindow() {
  const t = useTranslate();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && closeWindow();
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
  return (
    <main className="app-shell chat-window" data-view="failed">
      <header className="title-bar" data-failed="true" data-drag-region="true">
        <span />
        <div className="window-buttons">
          <button type="button" className="icon-button" aria-label={t('close')} title={t('close')} onClick={closeWindow}>
            <svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true">
              <path d="M6 6l12 12M18 6L6 18" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
            </svg>
          </button>
        </div>
      </header>
      <FailedView view="window" />
    </main>
  );
}

export function WindowPage({ children }: { children: ReactNode }) {
  return (
    <ViewBoundary view="window" fallback={<FailedWindow />}>
      {children}
    </ViewBoundary>
  );
}
