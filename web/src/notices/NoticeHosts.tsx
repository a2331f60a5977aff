// Where a chat window shows its notices. Each host takes its place in the layout, so a notice
// never lies over what the user reads or presses: with the conversation in front, the transient
// host and the inline host for persistent notices stand in the composer dock; with a panel in
// front, the panel host stands below the panel. A removed notice stays as "leaving" until its
// collapse transition has ended.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type CSSProperties } from 'react';
import { useTranslate } from '../i18n/useTranslate';
import {
  dismiss,
  getDismissAt,
  getNotices,
  getNoticeView,
  onNoticesChanged,
  shownIn,
  TRANSIENT_NOTICE_MS,
  type Notice,
  type NoticeKind,
  type NoticeView,
} from './store';

// Past the collapse transition of the stylesheet; for when no transition end arrives (nothing rendered).
const LEAVE_FALLBACK_MS = 600;

interface Shown {
  notice: Notice;
  leaving: boolean;
}

/** Which notices a host shows: of its view, transient ones, persistent ones or both. */
interface HostFilter {
  view: NoticeView;
  persistent: boolean | 'both';
}

const inHost = (filter: HostFilter, notice: Notice) =>
  shownIn(filter.view, notice) && (filter.persistent === 'both' || Boolean(notice.persistent) === filter.persistent);

/** The notices of one host, with removed ones kept as leaving until they report collapsed. */
function useShownNotices(filter: HostFilter): [Shown[], (key: string) => void] {
  const all = useSyncExternalStore(onNoticesChanged, getNotices);
  const front = useSyncExternalStore(onNoticesChanged, getNoticeView);
  const { view, persistent } = filter;
  const [shown, setShown] = useState<Shown[]>(() => all.filter((n) => inHost(filter, n)).map((notice) => ({ notice, leaving: false })));
  useEffect(() => {
    const live = new Map(all.filter((n) => inHost({ view, persistent }, n)).map((n) => [n.key, n]));
    // Behind a panel nothing is seen leaving: the host empties at once.
    if (front !== view) return setShown([]);
    setShown((previous) => {
      const next = previous.map(({ notice }) => {
        const current = live.get(notice.key);
        return current ? { notice: current, leaving: false } : { notice, leaving: true };
      });
      for (const notice of live.values()) {
        if (!previous.some((s) => s.notice.key === notice.key)) next.push({ notice, leaving: false });
      }
      return next;
    });
  }, [all, front, view, persistent]);
  const collapsed = (key: string) => setShown((previous) => previous.filter((s) => !(s.leaving && s.notice.key === key)));
  return [shown, collapsed];
}

const ICON_PATHS: Record<NoticeKind, string> = {
  info: 'M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20Zm1 15h-2v-6h2Zm0-8h-2V7h2Z',
  success: 'M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20Zm-2 15-5-5 1.4-1.4 3.6 3.6 7.6-7.6L19 8Z',
  warn: 'M1 21h22L12 2Zm12-3h-2v-2h2Zm0-4h-2v-4h2Z',
  error: 'M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20Zm1 15h-2v-2h2Zm0-4h-2V7h2Z',
};

export function NoticeIcon({ kind }: { kind: NoticeKind }) {
  return (
    <svg className="notice-icon" viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
      <path d={ICON_PATHS[kind]} fill="currentColor" />
    </svg>
  );
}

/** A bar that runs down the notice's remaining lifetime; a re-posted notice keeps its place in it. */
function Countdown({ dismissAt }: { dismissAt: number }) {
  const [style] = useState<CSSProperties>(() => ({
    animationDuration: `${TRANSIENT_NOTICE_MS}ms`,
    animationDelay: `${Math.min(0, dismissAt - Date.now() - TRANSIENT_NOTICE_MS)}ms`,
  }));
  return <div className="notice-countdown" style={style} aria-hidden="true" />;
}

function NoticeItem({ shown, onCollapsed, bar }: { shown: Shown; onCollapsed: () => void; bar: 'countdown' | 'progress' }) {
  const t = useTranslate();
  const { notice, leaving } = shown;
  const dismissible = notice.dismissible !== false;
  useEffect(() => {
    if (!leaving) return;
    const fallback = setTimeout(onCollapsed, LEAVE_FALLBACK_MS);
    return () => clearTimeout(fallback);
  }, [leaving]); // eslint-disable-line react-hooks/exhaustive-deps

  const close = () => {
    if (!dismissible) return;
    notice.onClose?.();
    dismiss(notice.key);
  };

  let barElement = null;
  if (bar === 'countdown') {
    const dismissAt = getDismissAt(notice.key);
    if (dismissAt !== null) barElement = <Countdown key={dismissAt} dismissAt={dismissAt} />;
  } else if (typeof notice.progress === 'number') {
    const value = Math.min(1, Math.max(0, notice.progress));
    barElement = (
      <div className="notice-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(value * 100)}>
        <div className="notice-progress-fill" style={{ width: `${value * 100}%` }} />
      </div>
    );
  }

  return (
    <div
      className="notice"
      data-kind={notice.kind}
      data-state={leaving ? 'leaving' : 'shown'}
      data-notice={notice.key}
      role={notice.kind === 'error' ? 'alert' : 'status'}
      aria-hidden={leaving || undefined}
      onTransitionEnd={(event) => leaving && event.target === event.currentTarget && onCollapsed()}
    >
      <div className="notice-inner">
        <div className="notice-body">
          <NoticeIcon kind={notice.kind} />
          <p className="notice-text">{notice.text}</p>
          {notice.action && (
            <button
              type="button"
              className="notice-action"
              disabled={leaving || notice.action.loading}
              aria-busy={notice.action.loading || undefined}
              onClick={notice.action.run}
            >
              {notice.action.label}
            </button>
          )}
          {notice.secondaryAction && (
            <button type="button" className="notice-action" data-secondary="" disabled={leaving} onClick={notice.secondaryAction.run}>
              {notice.secondaryAction.label}
            </button>
          )}
          <button type="button" className="notice-close" aria-label={t('close')} disabled={leaving || !dismissible} onClick={close}>
            <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
              <path d="M6.4 5 5 6.4 10.6 12 5 17.6 6.4 19l5.6-5.6 5.6 5.6 1.4-1.4-5.6-5.6L19 6.4 17.6 5 12 10.6Z" fill="currentColor" />
            </svg>
          </button>
        </div>
        {barElement}
      </div>
    </div>
  );
}

function NoticeHost({ filter, className }: { filter: HostFilter; className: string }) {
  const [shown, collapsed] = useShownNotices(filter);
  return (
    <div className={className} data-notice-host={filter.view === 'panel' ? 'panel' : filter.persistent ? 'inline' : 'floating'}>
      {shown.map((s) => (
        <NoticeItem
          key={s.notice.key}
          shown={s}
          bar={s.notice.persistent ? 'progress' : 'countdown'}
          onCollapsed={() => collapsed(s.notice.key)}
        />
      ))}
    </div>
  );
}

/** Transient notices, in the composer dock above the persistent ones. */
export function FloatingNoticeHost() {
  return <NoticeHost filter={{ view: 'chat', persistent: false }} className="notice-host-floating" />;
}

/** Persistent notices, inside the composer dock. */
export function InlineNoticeHost() {
  return <NoticeHost filter={{ view: 'chat', persistent: true }} className="notice-host-inline" />;
}

/**
 * The notices that follow the user into a panel, below it: the host tells the window its height
 * (`--pm-panel-notices`), and the panels end above it.
 */
export function PanelNoticeHost() {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const host = ref.current;
    const shell = host?.parentElement;
    if (!host || !shell) return undefined;
    const publish = () => shell.style.setProperty('--pm-panel-notices', `${host.offsetHeight}px`);
    publish();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(publish);
    observer.observe(host);
    return () => {
      observer.disconnect();
      shell.style.removeProperty('--pm-panel-notices');
    };
  }, []);
  return (
    <div ref={ref} className="notice-host-panel-frame">
      <NoticeHost filter={{ view: 'panel', persistent: 'both' }} className="notice-host-panel" />
    </div>
  );
}
