// The history panel: a modal sheet over the chat that lists the stored chats, newest first under
// their age groups or ranked by a search, and opens, renames, copies or deletes one.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactElement } from 'react';
import { deleteSession, renameSession } from '../../bridge';
import { currentLanguage, onLanguageChange, useTranslate } from '../../i18n';
import { translate } from '../../i18n/translate';
import { notify } from '../../notices';
import { Icon } from '../chat/icons';
import { copySessionMarkdown } from './history/copySession';
import { createHistoryList } from './history/historyList';
import { historyRows, menuPosition, relativeTime, rowTooltip, type HistoryEntry, type HistoryRow } from './history/historyModel';
import { ENTRY_ROW_HEIGHT, GROUP_ROW_HEIGHT, GroupHeading, RenameForm, SessionMenu, SessionRow, type CopyState } from './history/HistoryRows';
import { VirtualList } from './history/VirtualList';
import type { HistoryPanelProps } from './types';
import './history/history.css';

/** How long the copy item says "copied" before the menu closes. */
export const COPY_DONE_MS = 900;
/** The sentinel asks for more this far below the visible part of the list. */
const LOAD_MORE_MARGIN_PX = 160;

const rowHeight = (row: HistoryRow) => (row.kind === 'group' ? GROUP_ROW_HEIGHT : ENTRY_ROW_HEIGHT);
const rowKey = (row: HistoryRow) => (row.kind === 'group' ? `group-${row.group}` : row.entry.id);

interface Menu {
  entry: HistoryEntry;
  left: number;
  top: number;
  origin: HTMLElement;
}

const fail = (key: string, text: 'historyRenameFailed' | 'historyDeleteFailed' | 'historyCopyFailed' | 'historyOpenFailed') =>
  notify({ key, kind: 'error', text: translate(text) });

/** Now, moved on every minute so relative times and groups follow the clock. */
function useMinuteClock(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export default function HistoryPanel(props: HistoryPanelProps): ReactElement {
  const t = useTranslate();
  const language = useSyncExternalStore(onLanguageChange, currentLanguage);
  const list = useMemo(createHistoryList, []);
  const state = useSyncExternalStore(list.subscribe, list.getState);
  const now = useMinuteClock();
  const locale = typeof navigator === 'undefined' ? 'en-US' : navigator.language;

  const [menu, setMenu] = useState<Menu | null>(null);
  const [armed, setArmed] = useState<string | null>(null);
  const [copy, setCopy] = useState<CopyState>('idle');
  const [renaming, setRenaming] = useState<{ id: string; draft: string } | null>(null);
  const [openingId, setOpeningId] = useState<string | null>(null);

  const search = useRef<HTMLInputElement>(null);
  const scroller = useRef<HTMLDivElement | null>(null);
  const sentinel = useRef<HTMLDivElement | null>(null);
  const menuElement = useRef<HTMLDivElement | null>(null);
  const opening = useRef(false);
  const copying = useRef(false);
  // Counts menu openings and closings: a copy that finishes later speaks only to its own menu.
  const menuToken = useRef(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    search.current?.focus();
    const stop = list.start();
    return () => {
      mounted.current = false;
      stop();
    };
  }, [list]);

  const rows = useMemo(() => historyRows(state.entries, state.query, now), [state.entries, state.query, now]);

  // The row that has the focus, by session. Every reload of the list drops its rows, and with them
  // the focus, which would leave keys going to the page instead of the panel: the row takes the
  // focus back once it is listed again, or the search takes it when the row is gone.
  const focusedRow = useRef<string | null>(null);
  useEffect(() => {
    const id = focusedRow.current;
    const active = document.activeElement;
    if (id === null || (active && active !== document.body)) return;
    const row = [...(scroller.current?.querySelectorAll<HTMLElement>('.history-row') ?? [])].find((r) => r.dataset.sessionId === id);
    if (row) row.focus();
    else if (!state.loading) {
      focusedRow.current = null;
      search.current?.focus();
    }
    // The menu's closing drops the focus too (it held it for the deleted row).
  }, [rows, state.loading, menu]);

  // ---- context menu ----------------------------------------------------------------------

  const shownMenu = useRef<Menu | null>(null);
  shownMenu.current = menu;
  const closeMenu = useCallback((refocus = false) => {
    menuToken.current += 1;
    const origin = shownMenu.current?.origin;
    if (refocus && origin?.isConnected) origin.focus();
    setMenu(null);
    setArmed(null);
  }, []);

  const openMenu = useCallback((entry: HistoryEntry, x: number, y: number, origin: HTMLElement) => {
    menuToken.current += 1;
    setMenu({ entry, ...menuPosition(x, y, window.innerWidth, window.innerHeight), origin });
    setArmed(null);
    setCopy('idle');
  }, []);

  // A press anywhere outside the menu closes it.
  useEffect(() => {
    if (!menu) return;
    const onPress = (e: PointerEvent) => {
      if (!menuElement.current?.contains(e.target as Node)) closeMenu();
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [menu, closeMenu]);

  const startRename = () => {
    if (!menu) return;
    setRenaming({ id: menu.entry.id, draft: menu.entry.title });
    closeMenu();
  };

  const saveRename = async () => {
    if (!renaming) return;
    const { id } = renaming;
    const title = renaming.draft.trim();
    if (!title) return fail('history-rename-failed', 'historyRenameFailed');
    try {
      if (!(await renameSession(id, title))) return fail('history-rename-failed', 'historyRenameFailed');
    } catch {
      return fail('history-rename-failed', 'historyRenameFailed');
    }
    list.renameEntry(id, title);
    props.onRenamed(id, title);
    if (mounted.current) setRenaming((open) => (open?.id === id ? null : open));
  };

  const copyChat = async () => {
    if (!menu || copying.current) return;
    copying.current = true;
    const token = menuToken.current;
    const ours = () => mounted.current && token === menuToken.current;
    setCopy('busy');
    try {
      await copySessionMarkdown(menu.entry.id, menu.entry.title);
      if (ours()) {
        setCopy('done');
        setTimeout(() => {
          if (!ours()) return;
          setCopy('idle');
          closeMenu();
        }, COPY_DONE_MS);
      }
    } catch {
      if (ours()) setCopy('idle');
      fail('history-copy-failed', 'historyCopyFailed');
    } finally {
      copying.current = false;
    }
  };

  const remove = async () => {
    if (!menu) return;
    const { id } = menu.entry;
    if (armed !== id) {
      setArmed(id);
      return;
    }
    setArmed(null);
    // The focus, in the menu of the deleted row, goes to the next row, or to the search without one.
    // Taken now: the change the delete announces reloads the list before the delete answers.
    const at = rows.findIndex((r) => r.kind === 'entry' && r.entry.id === id);
    const next = at < 0 ? undefined : rows.slice(at + 1).find((r) => r.kind === 'entry');
    try {
      if (!(await deleteSession(id))) return fail('history-delete-failed', 'historyDeleteFailed');
    } catch {
      return fail('history-delete-failed', 'historyDeleteFailed');
    }
    if (!mounted.current) return;
    focusedRow.current = next?.kind === 'entry' ? next.entry.id : null;
    if (focusedRow.current === null) search.current?.focus();
    list.removeEntry(id);
    closeMenu();
  };

  // ---- opening ---------------------------------------------------------------------------

  const open = useCallback(
    async (entry: HistoryEntry) => {
      if (opening.current) return;
      opening.current = true;
      setOpeningId(entry.id);
      try {
        if (await props.onSelect(entry)) props.onClose();
      } catch {
        fail('history-open-failed', 'historyOpenFailed');
      } finally {
        opening.current = false;
        if (mounted.current) setOpeningId(null);
      }
    },
    [props.onSelect, props.onClose],
  );

  // ---- keyboard --------------------------------------------------------------------------

  const latest = useRef({ renaming, menu, searchText: state.searchText, onClose: props.onClose });
  latest.current = { renaming, menu, searchText: state.searchText, onClose: props.onClose };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      const s = latest.current;
      if (s.renaming) setRenaming(null);
      else if (s.menu) closeMenu(true);
      else if (s.searchText) list.setSearchText('');
      else s.onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [list, closeMenu]);

  // ---- loading more ----------------------------------------------------------------------

  const observes = typeof IntersectionObserver === 'function';
  useEffect(() => {
    if (!observes || !sentinel.current || !scroller.current) return;
    const observer = new IntersectionObserver((records) => records.some((r) => r.isIntersecting) && list.loadMore(), {
      root: scroller.current,
      rootMargin: `0px 0px ${LOAD_MORE_MARGIN_PX}px 0px`,
    });
    observer.observe(sentinel.current);
    return () => observer.disconnect();
  }, [observes, list]);
  // The observer reports only changes: a sentinel that stayed in range while a page arrived and
  // the list was scrolled on is caught here, after each page and on every scroll.
  const latestList = useRef(state);
  latestList.current = state;
  const askIfInRange = useCallback(() => {
    const s = latestList.current;
    if (s.nextOffset === null || s.loading || s.loadingMore) return;
    const mark = sentinel.current?.getBoundingClientRect();
    const view = scroller.current?.getBoundingClientRect();
    if (mark && view && view.height > 0 && mark.top <= view.bottom + LOAD_MORE_MARGIN_PX) list.loadMore();
  }, [list]);
  useEffect(() => {
    if (observes) askIfInRange();
  }, [observes, state.nextOffset, state.loading, state.loadingMore, askIfInRange]);
  useEffect(() => {
    const element = scroller.current;
    if (!observes || !element) return;
    element.addEventListener('scroll', askIfInRange, { passive: true });
    return () => element.removeEventListener('scroll', askIfInRange);
  }, [observes, askIfInRange]);

  // ---- render ----------------------------------------------------------------------------

  const renderRow = (row: HistoryRow) => {
    if (row.kind === 'group') return <GroupHeading group={row.group} />;
    const { entry } = row;
    if (renaming?.id === entry.id) {
      return (
        <RenameForm
          draft={renaming.draft}
          onDraft={(draft) => setRenaming({ id: entry.id, draft })}
          onSave={() => void saveRename()}
          onCancel={() => setRenaming(null)}
        />
      );
    }
    return (
      <SessionRow
        entry={entry}
        time={relativeTime(entry.updatedAt, now, language)}
        tooltip={rowTooltip(entry, locale)}
        current={entry.id === props.currentSessionId}
        disabled={openingId !== null}
        onOpen={(e) => void open(e)}
        onMenu={openMenu}
      />
    );
  };

  const nothingListed = state.entries.length === 0;
  let empty: ReactElement | null = null;
  if (nothingListed && state.loading) empty = <p className="history-empty" aria-busy="true">…</p>;
  else if (nothingListed && !state.query) {
    empty = (
      <div className="history-empty">
        <p className="history-empty-title">{t('historyEmpty')}</p>
        <p>{t('historyEmptyHint')}</p>
      </div>
    );
  } else if (nothingListed) empty = <p className="history-empty">{t('historyNoMatches')}</p>;

  const footer = (
    <>
      {observes ? <div ref={sentinel} className="history-sentinel" aria-hidden="true" /> : null}
      {!observes && state.nextOffset !== null ? (
        <button type="button" className="text-button history-more" disabled={state.loadingMore} onClick={() => list.loadMore()}>
          {state.loadingMore ? '…' : t('historyLoadMore')}
        </button>
      ) : null}
    </>
  );

  return (
    <section
      className="panel history-panel"
      data-panel="history"
      data-no-drag="true"
      role="dialog"
      aria-modal="true"
      aria-label={t('history')}
      onFocus={(e) => void (focusedRow.current = (e.target as HTMLElement).closest<HTMLElement>('.history-row')?.dataset.sessionId ?? null)}
    >
      <header className="panel-header history-header">
        <button type="button" className="icon-button" aria-label={t('historyBack')} title={t('historyBack')} onClick={props.onClose}>
          <Icon name="left" />
        </button>
        <h2>{t('history')}</h2>
      </header>
      <div className="history-search">
        <input
          ref={search}
          type="text"
          className="history-search-input"
          aria-label={t('historySearch')}
          placeholder={t('historySearchPlaceholder')}
          value={state.searchText}
          onChange={(e) => list.setSearchText(e.target.value)}
        />
        {state.searchText ? (
          <button
            type="button"
            className="icon-button small"
            aria-label={t('historyClearSearch')}
            title={t('historyClearSearch')}
            onClick={() => {
              list.setSearchText('');
              search.current?.focus();
            }}
          >
            <Icon name="close" />
          </button>
        ) : null}
      </div>
      {empty}
      <VirtualList
        className="history-list"
        label={t('history')}
        items={rows}
        rowHeight={rowHeight}
        rowKey={rowKey}
        renderRow={renderRow}
        scrollerRef={scroller}
        footer={footer}
      />
      {menu ? (
        <SessionMenu
          menuRef={menuElement}
          left={menu.left}
          top={menu.top}
          armed={armed === menu.entry.id}
          copy={copy}
          onRename={startRename}
          onCopy={() => void copyChat()}
          onDelete={() => void remove()}
        />
      ) : null}
    </section>
  );
}
