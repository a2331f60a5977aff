// The history list's rows: a group heading, a session button, the rename form that takes a row's
// place, and the context menu of a row.
import { useEffect, useRef, type MouseEvent as ReactMouseEvent, type MutableRefObject, type ReactElement } from 'react';
import { useTranslate } from '../../../i18n';
import { GROUP_TEXT, type AgeGroup, type HistoryEntry } from './historyModel';

export const GROUP_ROW_HEIGHT = 30;
export const ENTRY_ROW_HEIGHT = 58;

export function GroupHeading({ group }: { group: AgeGroup }): ReactElement {
  const t = useTranslate();
  return (
    <div className="history-group" role="heading" aria-level={3} data-group={group}>
      {t(GROUP_TEXT[group])}
    </div>
  );
}

export interface SessionRowProps {
  entry: HistoryEntry;
  time: string;
  tooltip: string;
  current: boolean;
  disabled: boolean;
  onOpen(entry: HistoryEntry): void;
  onMenu(entry: HistoryEntry, x: number, y: number, origin: HTMLElement): void;
}

export function SessionRow(props: SessionRowProps): ReactElement {
  const t = useTranslate();
  const { entry } = props;
  return (
    <button
      type="button"
      className="history-row"
      data-session-id={entry.id}
      aria-current={props.current ? 'true' : undefined}
      disabled={props.disabled}
      title={props.tooltip}
      onClick={() => props.onOpen(entry)}
      onContextMenu={(e: ReactMouseEvent<HTMLButtonElement>) => {
        e.preventDefault();
        props.onMenu(entry, e.clientX, e.clientY, e.currentTarget);
      }}
    >
      <span className="history-row-line">
        <span className="history-row-title">{entry.title}</span>
        <span className="history-row-time">{props.time}</span>
      </span>
      <span className="history-row-meta">
        <span>{t('historyMessageCount')(entry.messageCount)}</span>
        <span className="history-slot" data-slot={entry.slot}>
          {entry.slot === 'deep' ? 'Deep' : 'Quick'}
        </span>
      </span>
    </button>
  );
}

export interface RenameFormProps {
  draft: string;
  onDraft(text: string): void;
  onSave(): void;
  onCancel(): void;
}

export function RenameForm(props: RenameFormProps): ReactElement {
  const t = useTranslate();
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const element = input.current;
    if (!element) return;
    element.focus();
    element.select();
    element.scrollIntoView?.({ block: 'nearest' });
  }, []);
  return (
    <form
      className="history-rename"
      onSubmit={(e) => {
        e.preventDefault();
        props.onSave();
      }}
    >
      <input
        ref={input}
        className="history-rename-input"
        aria-label={t('historyRenameLabel')}
        value={props.draft}
        onChange={(e) => props.onDraft(e.target.value)}
        onKeyDown={(e) => {
          // The form's keys are its own: no window shortcut or panel Escape sees them.
          e.stopPropagation();
          if (e.nativeEvent.isComposing) return;
          if (e.key === 'Enter') {
            e.preventDefault();
            props.onSave();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            props.onCancel();
          }
        }}
      />
      <button type="submit" className="text-button primary">
        {t('historyRenameSave')}
      </button>
      <button type="button" className="text-button" onClick={props.onCancel}>
        {t('historyRenameCancel')}
      </button>
    </form>
  );
}

export type CopyState = 'idle' | 'busy' | 'done';

export interface SessionMenuProps {
  left: number;
  top: number;
  armed: boolean;
  copy: CopyState;
  onRename(): void;
  onCopy(): void;
  onDelete(): void;
  menuRef: MutableRefObject<HTMLDivElement | null>;
}

export function SessionMenu(props: SessionMenuProps): ReactElement {
  const t = useTranslate();
  useEffect(() => {
    props.menuRef.current?.querySelector<HTMLButtonElement>('[role="menuitem"]')?.focus();
  }, []);
  const copyLabel = props.copy === 'done' ? t('copied') : props.copy === 'busy' ? '…' : t('historyCopy');
  return (
    <div ref={props.menuRef} className="history-menu" role="menu" style={{ left: props.left, top: props.top }}>
      <button type="button" role="menuitem" onClick={props.onRename}>
        {t('historyRename')}
      </button>
      <button type="button" role="menuitem" aria-busy={props.copy === 'busy'} data-copy={props.copy} onClick={props.onCopy}>
        {copyLabel}
      </button>
      <button type="button" role="menuitem" className="danger" data-armed={props.armed ? 'true' : undefined} onClick={props.onDelete}>
        {props.armed ? t('historyDeleteConfirm') : t('historyDelete')}
      </button>
    </div>
  );
}
