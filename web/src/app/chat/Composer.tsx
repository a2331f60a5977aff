// The composer: attachments, the growing input, the slot switch, the prompt chips, Attach,
// Send and Stop. The window reaches it through a handle: focus, insert text, run a chip.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from 'react';
import type { ChipId } from '../../bridge';
import type { DraftRestore, SendMeta } from '../../chat/chatController';
import { useTranslate } from '../../i18n';
import { textItem, type ContextItem } from '../../ingestion/contextItems';
import type { PromptChip, SlotId } from '../../settings/defaults';
import { AttachmentCards } from './AttachmentCards';
import type { Attachments, BusyFile } from './attachments';
import { Icon } from './icons';

export const BUSY_HINT_MS = 2_500;
const MIN_GROWTH_PX = 120;

export interface ComposerHandle {
  focus(): void;
  insertText(text: string): void;
  runChip(id: ChipId): void;
}

export interface ComposerProps {
  ready: boolean;
  streaming: boolean;
  context: readonly ContextItem[];
  busy: readonly BusyFile[];
  draftRestore: DraftRestore | null;
  activeSlot: SlotId;
  slotTooltip: string;
  chips: readonly PromptChip[];
  pasteThreshold: number;
  attachments: Attachments;
  onSend(text: string, meta?: SendMeta): boolean;
  onStop(): void;
  onToggleSlot(): void;
  onAttach(): void;
  onRemove(id: string): void;
  onToggleText(id: string): void;
}

const CHIP_TEXT: Record<ChipId, 'chipImprove' | 'chipFix' | 'chipExplain' | 'chipSummarize'> = {
  improve: 'chipImprove',
  fix: 'chipFix',
  explain: 'chipExplain',
  summarize: 'chipSummarize',
};

const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');

export const Composer = forwardRef<ComposerHandle, ComposerProps>(function Composer(props, ref) {
  const t = useTranslate();
  const input = useRef<HTMLTextAreaElement>(null);
  const [text, setText] = useState('');
  const [expanded, setExpanded] = useState(false);
  const [busyHint, setBusyHint] = useState(false);
  const [dragging, setDragging] = useState(false);
  const hintTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const textRef = useRef(text);
  textRef.current = text;

  const refused = props.streaming || !props.ready || props.busy.length > 0;
  const canSend = !refused && (text.trim() !== '' || props.context.length > 0);

  const send = useCallback((value: string, meta?: SendMeta): boolean => {
    const p = latest.current;
    if (p.streaming || !p.ready || p.busy.length > 0) return false;
    if (value.trim() === '' && p.context.length === 0 && !meta) return false;
    const sent = p.onSend(value, meta);
    if (sent) setText('');
    return sent;
  }, []);

  const runChip = useCallback(
    (id: ChipId) => {
      const p = latest.current;
      const chip = p.chips.find((c) => c.id === id && c.enabled);
      if (!chip) return;
      const typed = textRef.current.trim();
      if (typed === '' && p.context.length === 0) return;
      const display = typed ? { displayContent: typed } : {};
      const only = p.context.length === 1 ? p.context[0]! : null;
      const textTarget = (typed !== '' && p.context.length === 0) || (only?.kind === 'text' && !only.truncated);
      if (textTarget) send(chip.prompt, { action: id, actionOutput: 'text', ...display });
      else send(typed ? `${chip.prompt}\n\n${typed}` : chip.prompt, { action: id, ...display });
    },
    [send],
  );

  useImperativeHandle(
    ref,
    () => ({
      focus: () => input.current?.focus(),
      insertText: (extra: string) => {
        const next = textRef.current + extra;
        setText(next);
        const el = input.current;
        if (el) {
          el.focus();
          requestAnimationFrame(() => el.setSelectionRange(next.length, next.length));
        }
      },
      runChip,
    }),
    [runChip],
  );

  // A restored draft fills an empty input.
  useEffect(() => {
    if (!props.draftRestore || textRef.current !== '') return;
    setText(props.draftRestore.text);
    input.current?.focus();
  }, [props.draftRestore]);

  useEffect(() => () => void (hintTimer.current && clearTimeout(hintTimer.current)), []);

  // Growth: up to half the window (at least 120 px), then it scrolls. An empty input has its one
  // line from its style: measuring it would force a layout before the window's first paint.
  useLayoutEffect(() => {
    const el = input.current;
    if (!el) return;
    if (text === '') {
      el.style.height = '';
      el.style.overflowY = 'hidden';
      setExpanded(false);
      return;
    }
    el.style.height = 'auto';
    const max = Math.max(MIN_GROWTH_PX, Math.floor(window.innerHeight / 2));
    el.style.height = `${Math.min(el.scrollHeight, max)}px`;
    el.style.overflowY = el.scrollHeight > max ? 'auto' : 'hidden';
    if (!expanded) {
      const line = parseFloat(getComputedStyle(el).lineHeight) || 20;
      if (text.includes('\n') || el.scrollHeight > line * 1.6 + 12) setExpanded(true);
    }
  }, [text, expanded]);

  function onKeyDown(e: KeyboardEvent<HTMLTextAreaElement>) {
    if (e.key !== 'Enter' || e.shiftKey || e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    if (props.streaming) {
      setBusyHint(true);
      if (hintTimer.current) clearTimeout(hintTimer.current);
      hintTimer.current = setTimeout(() => setBusyHint(false), BUSY_HINT_MS);
      return;
    }
    send(text);
  }

  function onPaste(e: ClipboardEvent<HTMLTextAreaElement>) {
    const data = e.clipboardData;
    const files = Array.from(data.files ?? []);
    if (files.length > 0) {
      e.preventDefault();
      void props.attachments.readFiles(files);
      return;
    }
    const imageOnly = Array.from(data.items ?? []).some((i) => i.kind === 'file' && i.type.startsWith('image/'));
    const plain = data.getData('text/plain');
    // No text: files copied in a file manager (the web view names them as "text/uri-list" without
    // the files, or not at all) or image data, which the back-end reads.
    if (imageOnly || plain === '') {
      if (imageOnly || Array.from(data.types ?? []).length > 0) e.preventDefault();
      void props.attachments.pasteFromClipboard(imageOnly);
      return;
    }
    if (plain.trim().length > props.pasteThreshold) {
      e.preventDefault();
      props.attachments.add([textItem(plain, 'Clipboard')]);
    }
  }

  function onDragOver(e: DragEvent) {
    if (!hasFiles(e)) return;
    e.preventDefault();
    setDragging(true);
  }

  function onDrop(e: DragEvent) {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.stopPropagation();
    setDragging(false);
    void props.attachments.readFiles(Array.from(e.dataTransfer.files));
  }

  const chips = props.chips.filter((c) => c.enabled);
  const slotLabel = props.activeSlot === 'deep' ? 'Deep' : 'Quick';

  return (
    <div
      className="composer"
      data-expanded={expanded ? 'true' : undefined}
      data-dragging={dragging ? 'true' : undefined}
      onDragOver={onDragOver}
      onDragLeave={() => setDragging(false)}
      onDrop={onDrop}
    >
      {dragging ? (
        <div className="drop-hint" role="status">
          {t('dropFiles')}
        </div>
      ) : null}
      <AttachmentCards items={props.context} busy={props.busy} onRemove={props.onRemove} onToggleText={props.onToggleText} />
      <textarea
        ref={input}
        className="composer-input"
        rows={1}
        value={text}
        placeholder={t('askQuestion')}
        aria-label={t('askQuestion')}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
      />
      {busyHint ? (
        <div className="composer-hint" role="status">
          {t('composerBusyHint')}
        </div>
      ) : null}
      {chips.length > 0 ? (
        <div className="chips" data-tour="chips" role="group" aria-label={t('promptChips')}>
          {chips.map((chip) => (
            <button key={chip.id} type="button" className="composer-chip" disabled={!canSend} onClick={() => runChip(chip.id)}>
              {chip.label?.trim() || t(CHIP_TEXT[chip.id])}
            </button>
          ))}
        </div>
      ) : null}
      <div className="composer-row">
        <button type="button" className="icon-button" title={t('attachFile')} aria-label={t('attachFile')} onClick={props.onAttach}>
          <Icon name="paperclip" />
        </button>
        <button
          type="button"
          className="slot-switch"
          data-tour="slot-switch"
          data-slot={props.activeSlot}
          title={props.slotTooltip}
          aria-label={`${t('composerSlotAria')}: ${slotLabel}`}
          disabled={props.streaming || !props.ready}
          onClick={props.onToggleSlot}
        >
          <Icon name="sparkle" size={14} />
          {slotLabel}
        </button>
        <span className="composer-spacer" />
        {props.streaming ? (
          <button type="button" className="send-button" data-stop="true" title={t('stop')} aria-label={t('stop')} onClick={props.onStop}>
            <Icon name="stop" />
          </button>
        ) : (
          <button type="button" className="send-button" title={t('send')} aria-label={t('send')} disabled={!canSend} onClick={() => send(text)}>
            <Icon name="send" />
          </button>
        )}
      </div>
    </div>
  );
});
