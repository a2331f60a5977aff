// The conversation: questions with their attachments, answers with their activity, action rows
// and variant arrows, the live answer, and the scrolling that follows new content.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactElement } from 'react';
import { ActivityView, answerPlainText, CodeBlock, showInView, SourcesList, type InsertOperation } from '../../answer';
import { writeClipboardText } from '../../bridge';
import type { ActivityEntry, ChatMessage } from '../../chat/chatMessage';
import { chipLabel } from '../../chat/titles';
import type { SearchSource } from '../../engine/streamTypes';
import { useTranslate } from '../../i18n';
import { notify } from '../../notices/store';
import { ViewBoundary } from '../../notices/ViewBoundary';
import type { AppSettings } from '../../settings/defaults';
import { AttachmentCards, TextQuote } from './AttachmentCards';
import { Icon } from './icons';
import { LiveActivity } from './LiveActivity';
import { COPIED_MS, FOLLOW_DISTANCE_PX, followTarget, hiddenEdges } from './rules';

// A scroll counts as ended when no scroll event came for this long.
const SCROLL_REST_MS = 150;
// A long answer formatting itself on a busy machine changes its layout without rest: the
// scroll-to-end button looks for the end again at least this often.
const SEEK_WAIT_MAX_MS = 500;

interface SeekTimers {
  rest: ReturnType<typeof setTimeout> | null;
  latest: ReturnType<typeof setTimeout> | null;
}

function stopSeekTimers(timers: SeekTimers): void {
  if (timers.rest !== null) clearTimeout(timers.rest);
  if (timers.latest !== null) clearTimeout(timers.latest);
  timers.rest = timers.latest = null;
}

export interface MessageListProps {
  messages: readonly ChatMessage[];
  streaming: boolean;
  streamingContent: string;
  activity: readonly ActivityEntry[];
  sources: readonly SearchSource[];
  searchNote: string;
  variants: Readonly<Record<string, { index: number; count: number }>>;
  /** The chips of the settings: a chip question shows the chip's own name. */
  chips: AppSettings['promptChips'];
  insertionAvailable: boolean;
  insert?: InsertOperation;
  onEdit(id: string, text: string): void;
  onRegenerate(id: string): void;
  onSelectVariant(branchId: string, index: number): void;
  onRetry(): void;
}

function useCopied(): [boolean, () => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [
    copied,
    () => {
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    },
  ];
}

function VariantArrows({ branchId, variants, onSelect, disabled }: { branchId?: string; variants: MessageListProps['variants']; onSelect: MessageListProps['onSelectVariant']; disabled: boolean }) {
  const t = useTranslate();
  const info = branchId ? variants[branchId] : undefined;
  if (!branchId || !info || info.count < 2) return null;
  return (
    <span className="variant-arrows" data-variants={`${info.index + 1}/${info.count}`}>
      <button type="button" className="icon-button small" aria-label={t('previousVariant')} title={t('previousVariant')} disabled={disabled || info.index === 0} onClick={() => onSelect(branchId, info.index - 1)}>
        <Icon name="left" size={14} />
      </button>
      <span className="variant-position">
        {info.index + 1} / {info.count}
      </span>
      <button type="button" className="icon-button small" aria-label={t('nextVariant')} title={t('nextVariant')} disabled={disabled || info.index >= info.count - 1} onClick={() => onSelect(branchId, info.index + 1)}>
        <Icon name="right" size={14} />
      </button>
    </span>
  );
}

function UserMessage({ message, props }: { message: ChatMessage; props: MessageListProps }): ReactElement {
  const t = useTranslate();
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState('');
  const [copied, confirmCopied] = useCopied();
  const typed = message.action ? (message.displayContent ?? '') : (message.displayContent ?? message.content);
  const editable = !props.streaming && (!message.action || typed.trim() !== '');
  const texts = (message.context ?? []).filter((c) => c.kind === 'text');
  const others = (message.context ?? []).filter((c) => c.kind !== 'text');

  const startEdit = () => {
    if (!editable) return;
    setDraft(typed);
    setEditing(true);
  };
  const submit = () => {
    const value = draft.trim();
    if (!value) return;
    setEditing(false);
    props.onEdit(message.id, value);
  };
  const copy = () => {
    writeClipboardText(typed || message.content).then(
      () => {
        confirmCopied();
        notify({ key: 'user-msg-copied', place: 'chat', kind: 'info', text: t('copied') });
      },
      () => {},
    );
  };

  return (
    <div className="message user" data-message-id={message.id} data-role="user">
      {texts.map((item) => (item.kind === 'text' ? <TextQuote key={item.id} item={item} /> : null))}
      <AttachmentCards items={others} />
      {editing ? (
        <div className="user-bubble" data-editing="true">
          <textarea
            className="edit-input"
            autoFocus
            value={draft}
            aria-label={t('editMessage')}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                submit();
              } else if (e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                setEditing(false);
              }
            }}
          />
          <div className="edit-actions">
            <button type="button" className="text-button" onClick={() => setEditing(false)}>
              {t('cancel')}
            </button>
            <button type="button" className="text-button primary" disabled={!draft.trim()} onClick={submit}>
              {t('resend')}
            </button>
          </div>
        </div>
      ) : message.action ? (
        <div className="user-bubble chip-card" data-chip={message.action} onDoubleClick={startEdit}>
          <span className="chip-label">
            <Icon name="sparkle" size={14} />
            {chipLabel(message.action, props.chips)}
          </span>
          {typed ? <span className="chip-typed">{typed}</span> : null}
        </div>
      ) : (
        <div className="user-bubble" onDoubleClick={startEdit}>
          {typed}
        </div>
      )}
      {editing ? null : (
        <div className="action-row">
          <button type="button" className="icon-button small" aria-label={copied ? t('copied') : t('copyMessage')} title={copied ? t('copied') : t('copyMessage')} onClick={copy}>
            <Icon name={copied ? 'check' : 'copy'} size={14} />
          </button>
          {editable ? (
            <button type="button" className="icon-button small" aria-label={t('editMessage')} title={t('editMessage')} onClick={startEdit}>
              <Icon name="edit" size={14} />
            </button>
          ) : null}
          <VariantArrows branchId={message.branchId} variants={props.variants} onSelect={props.onSelectVariant} disabled={props.streaming} />
        </div>
      )}
    </div>
  );
}

function AssistantMessage({ message, live, last, props }: { message: ChatMessage; live: boolean; last: boolean; props: MessageListProps }): ReactElement {
  const t = useTranslate();
  const [copied, confirmCopied] = useCopied();
  const activity = live ? props.activity : (message.activity ?? []);
  const sources = live ? props.sources : (message.sources ?? []);
  const searchNote = live ? props.searchNote : (message.searchNote ?? '');
  const error = message.error;
  const copy = () => writeClipboardText(answerPlainText(message)).then(confirmCopied, () => {});
  const errorText = error ? (error.blocked ? t('chatNoAnswer') : error.code === 'service_unreachable' ? t('chatShortUnreachable') : error.message) : '';
  return (
    <div className="message assistant" data-message-id={message.id} data-role="assistant" data-live={live ? 'true' : undefined}>
      {activity.length > 0 && (live ? message.content !== '' : true) ? (
        <ActivityView activity={activity} sources={sources} {...(message.reasoning ? { reasoning: message.reasoning } : {})} live={live} />
      ) : null}
      {message.content ? (
        <CodeBlock
          content={message.content}
          streaming={live}
          live={live}
          insertionAvailable={props.insertionAvailable}
          aiGenerated={message.actionOutput !== 'text'}
          {...(props.insert ? { insert: props.insert } : {})}
          {...(message.actionOutput === 'text' ? { output: 'text' as const } : {})}
        />
      ) : null}
      {searchNote ? <p className="search-note">{searchNote}</p> : null}
      {live && sources.length > 0 ? <SourcesList sources={sources} /> : null}
      {error ? (
        <div className="error-row" role="alert" title={error.message}>
          <Icon name="alert" size={14} />
          <span className="error-text">{errorText}</span>
          {/* Send again asks the last question again, so only the answer that ends the chat offers it. */}
          {error.retryable && last ? (
            <button type="button" className="text-button" onClick={props.onRetry}>
              {t('resend')}
            </button>
          ) : null}
        </div>
      ) : null}
      {live ? null : (
        <div className="action-row">
          {message.content ? (
            <button type="button" className="icon-button small" aria-label={copied ? t('copied') : t('copyAnswer')} title={copied ? t('copied') : t('copyAnswer')} onClick={copy}>
              <Icon name={copied ? 'check' : 'copy'} size={14} />
            </button>
          ) : null}
          <button type="button" className="icon-button small" aria-label={t('regenerate')} title={t('regenerate')} disabled={props.streaming} onClick={() => props.onRegenerate(message.id)}>
            <Icon name="regenerate" size={14} />
          </button>
          <VariantArrows branchId={message.branchId} variants={props.variants} onSelect={props.onSelectVariant} disabled={props.streaming} />
        </div>
      )}
    </div>
  );
}

export function MessageList(props: MessageListProps): ReactElement {
  const t = useTranslate();
  const scroller = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const frame = useRef<number | null>(null);
  const ownTarget = useRef<number | null>(null);
  const [edges, setEdges] = useState<'none' | 'top' | 'bottom' | 'both'>('none');

  const lastUser = props.messages.map((m) => m.role).lastIndexOf('user');
  const lastUserId = lastUser >= 0 ? props.messages[lastUser]!.id : null;
  const liveIndex = props.streaming && props.messages.at(-1)?.role === 'assistant' && props.messages.length - 1 > lastUser ? props.messages.length - 1 : -1;
  const waiting = props.streaming && (liveIndex < 0 || props.messages[liveIndex]!.content === '');
  // Before the answer text starts, the live message shows nothing: its reasoning stands in the waiting row.
  const waitingReasoning = waiting && liveIndex >= 0 ? props.messages[liveIndex]!.reasoning : undefined;

  // Content below counts only when the next frame measures it too (after a list that follows has
  // scrolled): a new part of an answer stands one frame at a placeholder height before it is laid
  // out, and a short answer would flash the scroll-to-end button.
  const followRef = useRef(() => {});
  const bottomShown = useRef(false);
  const confirmFrame = useRef<number | null>(null);
  const measure = useCallback((confirming = false) => {
    const el = scroller.current;
    if (!el) return;
    const seen = hiddenEdges(el.scrollTop, el.clientHeight, el.scrollHeight);
    const below = seen === 'bottom' || seen === 'both';
    if (below && !bottomShown.current && !confirming) {
      setEdges(seen === 'both' ? 'top' : 'none');
      confirmFrame.current ??= requestAnimationFrame(() => {
        confirmFrame.current = null;
        followRef.current();
        measure(true);
      });
      return;
    }
    bottomShown.current = below;
    setEdges(seen);
  }, []);
  useEffect(() => () => void (confirmFrame.current !== null && cancelAnimationFrame(confirmFrame.current)), []);

  // Set by the scroll-to-end button: the view keeps to the answer's end until the user scrolls by
  // themselves or asks again.
  const seekingEnd = useRef(false);
  // The user's own wheel, pointer, touch or key in the list since the last question. Until then a
  // scroll is the browser's (parts of an answer above laid out at their real heights, the rest of
  // the button's smooth scroll, the scroll pulled back to a shrunken end): it cannot end following,
  // and the view goes back to the question.
  const userActed = useRef(false);
  const relayoutRef = useRef(() => {});

  const follow = useCallback(() => {
    const el = scroller.current;
    if (!el || !following.current || seekingEnd.current) return;
    // The messages are the list's children: no search through the answers' content.
    const question = lastUserId ? [...el.children].find((m): m is HTMLElement => m instanceof HTMLElement && m.dataset.messageId === lastUserId) : undefined;
    const bubble = (question && [...question.children].find((c): c is HTMLElement => c instanceof HTMLElement && c.classList.contains('user-bubble'))) ?? question;
    const top = bubble ? bubble.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop : null;
    const target = followTarget(top, el.clientHeight, el.scrollHeight);
    if (Math.abs(el.scrollTop - target) > 1) {
      ownTarget.current = target;
      el.scrollTop = target;
    }
  }, [lastUserId]);
  followRef.current = follow;

  // One scroll job per animation frame.
  const schedule = useCallback(() => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      follow();
      measure();
      // Where following put the view is drawn in this frame.
      showInView(scroller.current);
    });
  }, [follow, measure]);

  useEffect(() => () => void (frame.current !== null && cancelAnimationFrame(frame.current)), []);

  // A new question follows again.
  useLayoutEffect(() => {
    following.current = true;
    seekingEnd.current = false;
    userActed.current = false;
  }, [lastUserId]);

  useLayoutEffect(schedule, [schedule, props.messages, props.streamingContent, props.activity]);

  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(schedule);
    observer.observe(el);
    return () => observer.disconnect();
  }, [schedule]);

  // An answer lays itself out after the list rendered it (in turns, its parts once in view, its
  // fonts once loaded), so what lies below is measured again whenever a message changes size.
  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let pending: number | null = null;
    const observer = new ResizeObserver(() => {
      relayoutRef.current();
      // Until the user acts, the sent question is held in view as the answers above it take
      // their real heights.
      if (!userActed.current) return schedule();
      pending ??= requestAnimationFrame(() => {
        pending = null;
        measure();
      });
    });
    for (const message of el.children) observer.observe(message);
    return () => {
      observer.disconnect();
      if (pending !== null) cancelAnimationFrame(pending);
    };
  }, [measure, schedule, props.messages, waiting]);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const own = ownTarget.current;
    // Short of our own target is ours too when the content shrank below it: the browser pulled the
    // scroll back to the new end, and the user is still at the bottom.
    if (own !== null && (Math.abs(el.scrollTop - own) <= 1 || (el.scrollTop < own && own > el.scrollHeight - el.clientHeight))) {
      ownTarget.current = null;
    } else if (userActed.current) {
      following.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_DISTANCE_PX;
    } else {
      // The browser moved the view by itself: the sent question goes back into view.
      schedule();
    }
    measure();
    showInView(el);
    if (seekingEnd.current) awaitScrollEnd();
  };

  // The end that the scroll-to-end button aims at can move on the way, and after it was reached:
  // parts of a long answer are laid out only as they come into view, on a busy machine well after
  // the scroll rested. Once the scroll and the layout have rested, or at the latest after
  // SEEK_WAIT_MAX_MS of changes, a view short of the end goes on to the new end.
  const seekTimers = useRef<SeekTimers>({ rest: null, latest: null });
  // The press scrolls smoothly; a correction jumps, since a smooth scroll through a long answer
  // lays out the parts it passes, which moves the end away again before it is reached.
  const seekEnd = (behavior: ScrollBehavior) => {
    const el = scroller.current;
    if (!el) return;
    el.scrollTo({ top: el.scrollHeight, behavior });
    awaitScrollEnd();
  };
  const checkEnd = () => {
    stopSeekTimers(seekTimers.current);
    const el = scroller.current;
    if (!el || !seekingEnd.current) return;
    if (el.scrollTop + el.clientHeight < el.scrollHeight - 1) seekEnd('auto');
  };
  const awaitScrollEnd = () => {
    const timers = seekTimers.current;
    if (timers.rest !== null) clearTimeout(timers.rest);
    timers.rest = setTimeout(checkEnd, SCROLL_REST_MS);
    timers.latest ??= setTimeout(checkEnd, SEEK_WAIT_MAX_MS);
  };
  relayoutRef.current = () => {
    if (seekingEnd.current) awaitScrollEnd();
  };
  const userInput = () => {
    seekingEnd.current = false;
    userActed.current = true;
  };
  useEffect(() => {
    const timers = seekTimers.current;
    return () => stopSeekTimers(timers);
  }, []);

  const scrollToEnd = () => {
    seekingEnd.current = true;
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
    seekEnd(reduced ? 'auto' : 'smooth');
  };

  return (
    <div className="message-list-frame" data-edges={edges}>
      <div
        ref={scroller}
        className="message-list"
        data-message-list="true"
        onScroll={onScroll}
        onWheel={userInput}
        onPointerDown={userInput}
        onTouchStart={userInput}
        onKeyDown={userInput}
      >
        {/* One message that cannot be shown leaves the others standing; a changed one is tried again. */}
        {props.messages.map((message, i) => (
          <ViewBoundary key={message.id} view="message" resetKey={message}>
            {message.role === 'user' ? (
              <UserMessage message={message} props={props} />
            ) : (
              <AssistantMessage message={message} live={i === liveIndex} last={i === props.messages.length - 1} props={props} />
            )}
          </ViewBoundary>
        ))}
        {/* Its own boundary: a failing activity row leaves the conversation standing, and the next
            step of the activity gives it another try. */}
        {waiting ? (
          <ViewBoundary view="live activity" resetKey={props.activity}>
            <LiveActivity activity={props.activity} sources={props.sources} reasoning={waitingReasoning} />
          </ViewBoundary>
        ) : null}
      </div>
      {edges === 'bottom' || edges === 'both' ? (
        <button type="button" className="scroll-to-end" aria-label={t('scrollToEnd')} title={t('scrollToEnd')} onClick={scrollToEnd}>
          <Icon name="down" size={16} />
        </button>
      ) : null}
    </div>
  );
}
