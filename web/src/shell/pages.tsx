// The pages each window shows, each behind one boundary, so that a page that fails (its module
// included) still ends the way its window needs: a chat window stays closable, a pill ends its text
// action as failed and an overlay cancels, instead of leaving a window on the screen that nothing
// closes.
import { useEffect, type ReactElement, type ReactNode } from 'react';
import { closeOverlays, hideWindow } from '../bridge';
import { useTranslate } from '../i18n/useTranslate';
import { FailedView, ViewBoundary } from '../notices/ViewBoundary';
import { report } from '../overlay/report';
import { endFailedPage } from '../pill/pageEnd';

const quietly = (p: Promise<unknown>) => void p.catch(() => null);

function closeWindow(): void {
  quietly(closeOverlays());
  quietly(hideWindow());
}

/** What a failed application window shows: the notice, with a close button, since a frameless window has no other. */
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

/** The application window's page: the chat window or the hidden controller. */
export function WindowPage({ children }: { children: ReactNode }) {
  return (
    <ViewBoundary view="window" fallback={<FailedWindow />}>
      {children}
    </ViewBoundary>
  );
}

/** Stands for a view whose module could not be loaded: it fails as the view itself would. */
function Unloaded({ error }: { error: unknown }): never {
  throw error;
}

/** The window's page once its view's module arrived, or failed to: a blank window could not be closed. */
export function windowPageOf(view: Promise<ReactElement>): Promise<ReactElement> {
  return view.then(
    (element) => <WindowPage>{element}</WindowPage>,
    (error: unknown) => (
      <WindowPage>
        <Unloaded error={error} />
      </WindowPage>
    ),
  );
}

/** The pill's page. */
export function PillPage({ children }: { children: ReactNode }) {
  return (
    <ViewBoundary view="pill page" fallback={null} onFailed={() => void endFailedPage()}>
      {children}
    </ViewBoundary>
  );
}

/** An overlay's page: a selection that cannot be shown cancels, as a failed crop does. */
export function OverlayPage({ children }: { children: ReactNode }) {
  return (
    <ViewBoundary view="overlay" fallback={null} onFailed={() => report(null)}>
      {children}
    </ViewBoundary>
  );
}
