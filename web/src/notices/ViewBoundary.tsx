// A view that fails to render gives way to a notice instead of taking the whole window with it;
// the failure goes to the diagnostics log.
import { Component, type ErrorInfo, type ReactElement, type ReactNode } from 'react';
import { logFrontendDiagnostics } from '../bridge/diagnostics';
import { translate } from '../i18n/translate';
import { useTranslate } from '../i18n/useTranslate';
import { NoticeIcon } from './NoticeHosts';
import { notify } from './store';

export interface ViewBoundaryProps {
  /** Names the view in the diagnostics record. */
  view: string;
  /** A new value gives the view another try (a new chat, a changed message). */
  resetKey?: unknown;
  /**
   * For a panel: called instead of showing the notice in its place, so the panel closes and the
   * window behind it takes keys again; the notice then comes as a transient one. With a fallback,
   * it is only told (a page ends its run) and no notice comes.
   */
  onFailed?: () => void;
  /** What stands in the failed view's place instead of the notice (null: nothing). */
  fallback?: ReactNode;
  children?: ReactNode;
}

interface State {
  failed: boolean;
  resetKey: unknown;
}

function describe(error: unknown): string {
  return error instanceof Error ? `${error.name}: ${error.message}` : String(error);
}

/** The notice that stands where a view could not be shown. */
export function FailedView({ view }: { view: string }): ReactElement {
  const t = useTranslate();
  return (
    <div className="notice view-failed" data-kind="error" data-view-failed={view} role="alert">
      <div className="notice-inner">
        <div className="notice-body">
          <NoticeIcon kind="error" />
          <p className="notice-text">{t('viewFailed')}</p>
        </div>
      </div>
    </div>
  );
}

export class ViewBoundary extends Component<ViewBoundaryProps, State> {
  override state: State = { failed: false, resetKey: this.props.resetKey };
  // A view that fails again the same way (an answer at every streamed piece) is logged once.
  private logged = '';

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: ViewBoundaryProps, state: State): Partial<State> | null {
    return Object.is(props.resetKey, state.resetKey) ? null : { failed: false, resetKey: props.resetKey };
  }

  override componentDidCatch(error: unknown, _info: ErrorInfo): void {
    const message = `${this.props.view} could not be shown: ${describe(error)}`;
    if (message !== this.logged) {
      this.logged = message;
      void logFrontendDiagnostics('error', message).catch(() => {});
    }
    if (!this.props.onFailed) return;
    if (this.props.fallback === undefined) notify({ key: 'view-failed', kind: 'error', text: translate('viewFailed') });
    this.props.onFailed();
  }

  override render(): ReactNode {
    const { fallback, onFailed, view } = this.props;
    if (!this.state.failed) return this.props.children;
    if (fallback !== undefined) return fallback;
    return onFailed ? null : <FailedView view={view} />;
  }
}
