// An answer's Markdown in the message list: blocks of sanitized HTML, code blocks with copy and
// Insert, an editor for a code block's text, and links that open in the default browser.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type RefObject,
} from 'react';
import { createPortal } from 'react-dom';
import { applyText, copyAfterInsertFailure, writeClipboardText } from '../bridge/clipboard';
import { currentLanguage, onLanguageChange } from '../i18n/language';
import { useTranslate } from '../i18n/useTranslate';
import { notify } from '../notices/store';
import { CitationRemover } from './citations';
import { highlightGroup, languageKey } from './highlight';
import { insertionHtml } from './insertion';
import { handleLinkClick } from './links';
import { AnswerRenderer, type InsertionState, type RenderedChunk, type RenderSettings } from './markdown';
import { sanitizeAnswerHtml } from './sanitize';
import { useThrottled } from './useThrottled';

export type InsertOperation = (text: string, html?: string | null, aiGenerated?: boolean) => Promise<'inserted' | 'copied' | 'targetBlocked'>;

export interface CodeBlockProps {
  content: string;
  streaming: boolean;
  live: boolean;
  /** Defaults to the bridge's `applyText`. */
  insert?: InsertOperation;
  insertionAvailable: boolean;
  aiGenerated: boolean;
  /** The message's `actionOutput`: "text" shows the content as one fenced block. */
  output?: 'text';
}

export const COPY_CONFIRM_MS = 1_200;
/** Rendering time of a turn on a quiet page; what is left continues on the next turn (see AnswerRenderer.render). */
const RENDER_BUDGET_MS = 12;
/** The most a turn renders at once: a page held up this long still feels as if it answers. */
const RENDER_BUDGET_MAX_MS = 100;
export const INSERTION_RESULT_MS = 5_000;

const STATUS_TEXT = {
  applying: 'applyingCode',
  applied: 'appliedCode',
  copied: 'applyCodeCopied',
  failed: 'applyCodeFailed',
} as const;

/** A text as one fenced block: a fence longer than any backtick run inside it. */
export function fencedText(text: string, language: string): string {
  const longest = Math.max(0, ...Array.from(text.matchAll(/`+/g), (m) => m[0].length));
  const fence = '`'.repeat(Math.max(3, longest + 1));
  return `${fence}${language}\n${text}\n${fence}`;
}

const AnswerBlock = memo(function AnswerBlock({ html }: { html: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => sizePieces(ref.current), [html]);
  return <div ref={ref} className="answer-block" dangerouslySetInnerHTML={{ __html: html }} />;
});

/**
 * The pieces of a long paragraph are laid out only near the view; until then each stands at the
 * height its text will about take at the answer's width, so the scroll height is near right. A
 * piece keeps its real height once it was laid out.
 */
function sizePieces(block: HTMLElement | null): void {
  const pieces = block?.querySelectorAll<HTMLElement>('.answer-piece');
  if (!block || !pieces || pieces.length === 0) return;
  // Measured outside the chunk, which may itself be skipped.
  const width = (block.closest('.answer-content') as HTMLElement | null)?.clientWidth ?? 0;
  const style = getComputedStyle(block);
  const fontSize = parseFloat(style.fontSize) || 15;
  const lineHeight = parseFloat(style.lineHeight) || fontSize * 1.5;
  const perLine = Math.max(20, Math.floor(width / (fontSize * AVERAGE_CHAR_EM)));
  for (const piece of pieces) {
    const lines = Math.max(1, Math.ceil((piece.textContent?.length ?? 0) / perLine));
    piece.style.containIntrinsicSize = `auto ${Math.round(lines * lineHeight)}px`;
  }
}

/** The average width of a character of prose, in em. */
const AVERAGE_CHAR_EM = 0.42;

/** A chunk: its blocks, or while it waits its Markdown as plain text (still found, selected and copied). */
/** Characters per piece of the text not lexed yet. */
const UNLEXED_PIECE = 32_768;

/** A piece of text not lexed yet: laid out only near the view. */
const UnlexedPiece = memo(function UnlexedPiece({ text }: { text: string }) {
  return (
    <div className="answer-block answer-waiting answer-unlexed" style={{ containIntrinsicSize: `auto ${estimatedHeight(text)}px` }}>
      {text}
    </div>
  );
});

/** A text that starts at `at` in the answer, cut at the fixed places of UNLEXED_PIECE characters. */
function textPieces(source: string, at: number): Array<{ key: number; text: string }> {
  const pieces: Array<{ key: number; text: string }> = [];
  for (let start = 0; start < source.length; ) {
    const piece = Math.floor((at + start) / UNLEXED_PIECE);
    const end = Math.min(source.length, (piece + 1) * UNLEXED_PIECE - at);
    pieces.push({ key: piece, text: source.slice(start, end) });
    start = end;
  }
  return pieces;
}

/**
 * The text not lexed yet, in pieces at fixed places of the answer: as lexing goes on only the
 * first piece changes, as the stream goes on only the last, so a turn does not put the whole rest
 * into the page again.
 */
function UnlexedChunk({ index, source, at }: { index: number; source: string; at: number }) {
  return (
    <div className="answer-chunk" data-chunk={index} data-waiting="unlexed">
      {textPieces(source, at).map(({ key, text }) => (
        <UnlexedPiece key={key} text={text} />
      ))}
    </div>
  );
}

const AnswerChunk = memo(function AnswerChunk({ index, chunk }: { index: number; chunk: RenderedChunk }) {
  if (chunk.unlexed) return <UnlexedChunk index={index} source={chunk.source} at={chunk.at ?? 0} />;
  if (chunk.blocks === null)
    return (
      <div className="answer-chunk" data-chunk={index} data-waiting="true" style={{ containIntrinsicSize: `auto ${estimatedHeight(chunk.source)}px` }}>
        {/* In pieces, as a long text cannot be laid out in part: only those near the view are. */}
        {textPieces(chunk.source, 0).map(({ key, text }) => (
          <UnlexedPiece key={key} text={text} />
        ))}
      </div>
    );
  return (
    <div className="answer-chunk" data-chunk={index} data-waiting={chunk.rest === undefined ? undefined : 'true'}>
      {chunk.blocks.map((html, i) => (
        <AnswerBlock key={i} html={html} />
      ))}
      {chunk.rest === undefined ? null : <div className="answer-block answer-waiting">{chunk.rest}</div>}
    </div>
  );
});

/** The parts of an answer that the browser lays out only near the view (content-visibility: auto). */
const LAID_OUT_NEAR_VIEW = '.answer-piece, .answer-unlexed, .code-group';
/** How far beyond the list's view a part counts as in view. */
const IN_VIEW_MARGIN_PX = 200;

/**
 * Marks the parts of the answers in a message list's view to be laid out and drawn now. A browser
 * finds by itself which parts come into view, but only once its page is idle again: WebKit left a
 * reopened answer's end blank while the rest of the answer was still being rendered. Chunks are
 * measured first, and the parts inside only for chunks in view, so a far chunk is not laid out.
 * Everything is measured before anything is marked: a mark changes the layout, and a measure after
 * it lays the page out again (for a long paragraph's hundreds of pieces, seconds).
 */
export function showInView(scroller: Element | null): void {
  if (!scroller) return;
  const view = scroller.getBoundingClientRect();
  const top = view.top - IN_VIEW_MARGIN_PX;
  const bottom = view.bottom + IN_VIEW_MARGIN_PX;
  const marks: Array<[Element, boolean]> = [];
  const chunks = [...scroller.querySelectorAll('.answer-content > .answer-chunk')];
  const seenChunks = inBand(chunks, top, bottom);
  for (const chunk of chunks) {
    const seen = seenChunks.has(chunk);
    marks.push([chunk, seen]);
    if (!seen) {
      for (const part of chunk.querySelectorAll('[data-in-view]')) marks.push([part, false]);
      continue;
    }
    const parts = [...chunk.querySelectorAll(LAID_OUT_NEAR_VIEW)];
    const seenParts = inBand(parts, top, bottom);
    for (const part of parts) marks.push([part, seenParts.has(part)]);
  }
  for (const [element, on] of marks) if (on !== element.hasAttribute('data-in-view')) element.toggleAttribute('data-in-view', on);
}

/**
 * Of elements that lie one below the other in document order, those that reach into the band
 * from `top` to `bottom`: the first found by halving, the rest by walking on from it. Measured one
 * by one, each of a long paragraph's hundreds of pieces cost WebKit milliseconds, seconds in all.
 */
function inBand(elements: readonly Element[], top: number, bottom: number): Set<Element> {
  let low = 0;
  let high = elements.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (elements[middle]!.getBoundingClientRect().bottom > top) high = middle;
    else low = middle + 1;
  }
  const found = new Set<Element>();
  for (let i = low; i < elements.length; i += 1) {
    const box = elements[i]!.getBoundingClientRect();
    if (box.top >= bottom) break;
    if (box.bottom > top) found.add(elements[i]!);
  }
  return found;
}

/** The message lists whose parts in view are marked at the next frame. */
const toShow = new Set<Element>();

/**
 * Marks the parts in a message list's view at the next frame, before it is drawn: a turn's new
 * parts are drawn with it all the same. Not at once after a turn: a layout forced in the middle
 * of a task lays out new content the browser would skip in its own frame (in WebKit a second or
 * more for a long answer's text not lexed yet, on every turn).
 */
function showInViewAtNextFrame(scroller: Element | null): void {
  if (!scroller) return;
  if (toShow.size === 0) {
    requestAnimationFrame(() => {
      const lists = [...toShow];
      toShow.clear();
      for (const list of lists) if (list.isConnected) showInView(list);
    });
  }
  toShow.add(scroller);
}

/** Roughly how tall a waiting chunk's text lies, so the scroll height is near right before it is laid out. */
function estimatedHeight(source: string): number {
  let lines = 0;
  for (let at = 0; at <= source.length; ) {
    const end = source.indexOf('\n', at);
    const length = (end < 0 ? source.length : end) - at;
    lines += Math.max(1, Math.ceil(length / 90));
    if (end < 0) break;
    at = end + 1;
  }
  return Math.max(24, lines * 22);
}

/** How far beyond the scrolled view a chunk counts as near: rendered before it scrolls in. */
const NEAR_MARGIN = '150% 0px';
const NO_CHUNKS: ReadonlySet<number> = new Set();

/**
 * The chunks near the answer's scroll view. The first and the last chunk always count, so a
 * short answer, an answer's start under its question and its end show at once.
 */
function useNearChunks(root: RefObject<HTMLDivElement | null>): [ReadonlySet<number>, () => void] {
  const [near, setNear] = useState<ReadonlySet<number>>(NO_CHUNKS);
  const observer = useRef<IntersectionObserver | null>(null);
  useEffect(() => {
    const element = root.current;
    if (!element || typeof IntersectionObserver === 'undefined') return undefined;
    const scroller = element.closest('[data-message-list]');
    const watch = new IntersectionObserver(
      (entries) =>
        setNear((now) => {
          const next = new Set(now);
          for (const entry of entries) {
            const index = Number((entry.target as HTMLElement).dataset.chunk);
            if (entry.isIntersecting) next.add(index);
            else next.delete(index);
          }
          return next.size === now.size && [...next].every((i) => now.has(i)) ? now : next;
        }),
      { root: scroller, rootMargin: NEAR_MARGIN },
    );
    observer.current = watch;
    for (const chunk of element.querySelectorAll(':scope > .answer-chunk')) watch.observe(chunk);
    return () => {
      watch.disconnect();
      observer.current = null;
    };
  }, [root]);
  // New chunks are watched once they are in the page (observing one twice changes nothing).
  const watchNew = useCallback(() => {
    const element = root.current;
    if (!element || !observer.current) return;
    for (const chunk of element.querySelectorAll(':scope > .answer-chunk')) observer.current.observe(chunk);
  }, [root]);
  return [near, watchNew];
}

/**
 * The rendering time of a turn that goes on with an unfinished answer: as long as the time that
 * passed since the last turn ended, within bounds. Each turn waits for a frame, a timeout and
 * React's commit and layout; on a busy machine those take far longer than a fixed budget, and
 * formatting would advance by the count of turns, not by the time the machine gives the page.
 */
function turnBudget(sinceLastTurnMs: number): number {
  return Math.min(RENDER_BUDGET_MAX_MS, Math.max(RENDER_BUDGET_MS, sinceLastTurnMs));
}

/** Characters before the caret in a highlighted code element, counting each earlier line plus one. */
function caretOffset(code: Element, x: number, y: number): number | null {
  const doc = code.ownerDocument;
  let node: Node | null = null;
  let offset = 0;
  const position = (doc as Document & { caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null })
    .caretPositionFromPoint?.(x, y);
  if (position) {
    node = position.offsetNode;
    offset = position.offset;
  } else {
    const range = doc.caretRangeFromPoint?.(x, y);
    if (range) {
      node = range.startContainer;
      offset = range.startOffset;
    }
  }
  if (!node || !code.contains(node)) return null;
  const element = node.nodeType === 1 ? (node as Element) : node.parentElement;
  const line = element?.closest('.code-line');
  const lines = Array.from(code.querySelectorAll('.code-line'));
  if (!line || !code.contains(line)) return null;
  const before = doc.createRange();
  before.setStart(line, 0);
  before.setEnd(node, offset);
  let total = before.toString().length;
  for (const earlier of lines) {
    if (earlier === line) break;
    total += (earlier.textContent ?? '').length + 1;
  }
  return total;
}

interface EditorState {
  /** The answer text it was opened on: a new text closes it, as it drops the edits. */
  content: string;
  index: number;
  text: string;
  start: number;
  end: number;
}

function CodeEditor({ editor, label, onClose }: { editor: EditorState; label: string; onClose: () => void }) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const grow = (area: HTMLTextAreaElement) => {
    area.style.height = 'auto';
    area.style.height = `${area.scrollHeight}px`;
  };
  useLayoutEffect(() => {
    const area = ref.current!;
    grow(area);
    area.focus({ preventScroll: true });
    area.setSelectionRange(editor.start, editor.end);
    // Mounted once per slot: the state it restores is the editor's latest.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const keep = (area: HTMLTextAreaElement) => {
    editor.text = area.value;
    editor.start = area.selectionStart;
    editor.end = area.selectionEnd;
  };
  const onKeyDown = (event: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    onClose();
  };
  return (
    <textarea
      ref={ref}
      className="code-block-editor"
      aria-label={label}
      spellCheck={false}
      autoCorrect="off"
      autoCapitalize="off"
      autoComplete="off"
      data-gramm="false"
      data-gramm_editor="false"
      data-enable-grammarly="false"
      defaultValue={editor.text}
      onInput={(event) => {
        keep(event.currentTarget);
        grow(event.currentTarget);
      }}
      onSelect={(event) => keep(event.currentTarget)}
      onKeyDown={onKeyDown}
      onBlur={(event) => {
        // A block re-rendered under the editor takes it out of the page; it is mounted again.
        if (event.currentTarget.isConnected) onClose();
      }}
    />
  );
}

const NO_EDITS: ReadonlyMap<number, string> = new Map();

export function CodeBlock(props: CodeBlockProps) {
  const { content, streaming, live, insertionAvailable, aiGenerated, output } = props;
  const insert = props.insert ?? applyText;
  const t = useTranslate();
  const language = useSyncExternalStore(onLanguageChange, currentLanguage);

  const source = output === 'text' ? fencedText(content, 'text') : content;
  const shownSource = useThrottled(source, streaming);
  const remover = useRef<CitationRemover | null>(null);
  remover.current ??= new CitationRemover();
  const markdown = useMemo(() => remover.current!.remove(shownSource), [shownSource]);

  const [copiedIndex, setCopiedIndex] = useState<number | null>(null);
  const [insertion, setInsertion] = useState<{ index: number; state: InsertionState } | null>(null);
  const [editsOf, setEditsOf] = useState<{ content: string; edits: ReadonlyMap<number, string> }>({ content, edits: NO_EDITS });
  const edits = editsOf.content === content ? editsOf.edits : NO_EDITS;
  const [openEditor, setEditor] = useState<EditorState | null>(null);
  const editor = openEditor?.content === content ? openEditor : null;
  const editorIndex = editor && !streaming ? editor.index : null;

  const rootRef = useRef<HTMLDivElement>(null);
  const [near, watchNewChunks] = useNearChunks(rootRef);
  const rendererRef = useRef<AnswerRenderer | null>(null);
  rendererRef.current ??= new AnswerRenderer();
  const settings = useMemo<RenderSettings>(
    () => ({ streaming, insertionAvailable, copiedIndex, insertion, edits, editorIndex, language, text: (key) => t(key) }),
    [streaming, insertionAvailable, copiedIndex, insertion, edits, editorIndex, language, t],
  );
  const [continuation, setContinuation] = useState(0);
  // When the last turn of an unfinished render ended; null once it is complete.
  const lastTurnEnd = useRef<number | null>(null);
  const rendered = useMemo(
    () => {
      const since = lastTurnEnd.current === null ? 0 : performance.now() - lastTurnEnd.current;
      const turn = rendererRef.current!.render(markdown, settings, turnBudget(since), (chunk, last) => chunk === 0 || last || near.has(chunk));
      lastTurnEnd.current = turn.complete ? null : performance.now();
      return turn;
    },
    // `continuation` asks for the rest of an unfinished render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [markdown, settings, continuation, near],
  );
  useLayoutEffect(watchNewChunks, [watchNewChunks, rendered.chunks.length]);
  // What this turn put in the list's view is drawn with it.
  useLayoutEffect(() => showInViewAtNextFrame(rootRef.current?.closest('[data-message-list]') ?? null), [rendered]);
  // The rest goes on after the next frame is drawn, so what this turn put in view is seen first.
  useEffect(() => {
    if (rendered.complete) return undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => void (timer = setTimeout(() => setContinuation((n) => n + 1), 0)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [rendered]);

  // What the click handler reads: this answer's own parsed blocks, never the page's attributes.
  const current = useRef({ rendered, edits, editor, streaming, content, aiGenerated, insert });
  current.current = { rendered, edits, editor, streaming, content, aiGenerated, insert };

  const timers = useRef<{ copied?: ReturnType<typeof setTimeout>; insertion?: ReturnType<typeof setTimeout> }>({});
  useEffect(
    () => () => {
      clearTimeout(timers.current.copied);
      clearTimeout(timers.current.insertion);
    },
    [],
  );

  const blockText = (index: number): string => {
    const now = current.current;
    if (now.editor?.index === index) return now.editor.text;
    return now.edits.get(index) ?? now.rendered.codes[index]?.text ?? '';
  };

  // A long code block's groups of lines are highlighted once they come near the view.
  const groups = useRef<IntersectionObserver | null>(null);
  useEffect(() => () => groups.current?.disconnect(), []);
  useLayoutEffect(() => {
    const root = rootRef.current;
    if (!root || typeof IntersectionObserver === 'undefined') return;
    const waiting = root.querySelectorAll('.code-group:not([data-highlighted])');
    if (waiting.length === 0) return;
    groups.current ??= new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const group = entry.target as HTMLElement;
          if (!entry.isIntersecting || group.dataset.highlighted) continue;
          groups.current?.unobserve(group);
          const index = Number(group.closest('[data-code-block]')?.getAttribute('data-code-block'));
          const now = current.current;
          const html = highlightGroup(blockText(index), now.rendered.codes[index]?.lang, Number(group.dataset.codeGroup), !now.streaming);
          group.innerHTML = sanitizeAnswerHtml(html);
          group.dataset.highlighted = 'true';
        }
      },
      { root: root.closest('[data-message-list]'), rootMargin: NEAR_MARGIN },
    );
    for (const group of waiting) groups.current.observe(group);
  });

  const copyBlock = (index: number) => {
    const text = blockText(index);
    if (!text) return;
    writeClipboardText(text).then(
      () => {
        clearTimeout(timers.current.copied);
        setCopiedIndex(index);
        timers.current.copied = setTimeout(() => setCopiedIndex(null), COPY_CONFIRM_MS);
      },
      () => undefined,
    );
  };

  const settle = (index: number, state: InsertionState) => {
    clearTimeout(timers.current.insertion);
    setInsertion({ index, state });
    if (state === 'applied' || state === 'copied') {
      timers.current.insertion = setTimeout(
        () => setInsertion((now) => (now?.index === index && now.state === state ? null : now)),
        INSERTION_RESULT_MS,
      );
    }
  };

  const applyBlock = async (index: number) => {
    const now = current.current;
    if (now.streaming) return;
    const text = blockText(index);
    if (!text) return;
    settle(index, 'applying');
    const html = insertionHtml(text, languageKey(now.rendered.codes[index]?.lang));
    let result: 'inserted' | 'copied' | 'targetBlocked';
    try {
      result = html !== undefined && now.aiGenerated ? await now.insert(text, html, true) : await now.insert(text, html ?? null);
    } catch {
      try {
        await copyAfterInsertFailure(text);
        result = 'copied';
      } catch {
        settle(index, 'failed');
        return;
      }
    }
    if (result === 'copied' || result === 'targetBlocked') {
      settle(index, 'copied');
      notify({
        key: 'apply-code-copied', place: 'chat',
        kind: 'info',
        text: t(result === 'copied' ? 'applyCodeCopiedNotice' : 'applyCodeTargetBlockedNotice'),
      });
    } else settle(index, 'applied');
  };

  const closeEditor = useCallback(() => {
    const open = current.current.editor;
    if (!open) return;
    setEditor(null);
    setEditsOf((previous) => {
      const base = previous.content === current.current.content ? previous.edits : NO_EDITS;
      const next = new Map(base);
      next.set(open.index, open.text);
      return { content: current.current.content, edits: next };
    });
  }, []);

  const onClick = (event: ReactMouseEvent<HTMLDivElement>) => {
    const root = event.currentTarget;
    const target = event.target as Element;
    const action = target.closest('[data-code-action]');
    if (action && root.contains(action)) {
      event.preventDefault();
      const index = Number(action.getAttribute('data-code-index'));
      if (!Number.isInteger(index) || index < 0) return;
      if (action.getAttribute('data-code-action') === 'copy') copyBlock(index);
      else if (action.getAttribute('data-code-action') === 'apply') void applyBlock(index);
      return;
    }
    if (handleLinkClick(event)) return;
    const pre = target.closest('pre');
    if (pre && root.contains(pre)) {
      const row = pre.closest('[data-code-block]');
      if (!row || current.current.streaming) return;
      if ((root.ownerDocument.getSelection()?.toString() ?? '') !== '') return;
      const index = Number(row.getAttribute('data-code-block'));
      const text = blockText(index);
      const code = pre.querySelector('code');
      const offset = Math.min(text.length, (code && caretOffset(code, event.clientX, event.clientY)) ?? text.length);
      setEditor({ content: current.current.content, index, text, start: offset, end: offset });
      return;
    }
    const inline = target.closest('code[data-inline-code]');
    if (inline && root.contains(inline)) {
      const text = inline.textContent ?? '';
      if (!text) return;
      writeClipboardText(text).then(
        () => notify({ key: 'inline-code-copied', place: 'chat', kind: 'info', text: t('copied') }),
        () => undefined,
      );
    }
  };

  // The editor lives in the slot its block renders in place of the pre; a re-rendered block
  // brings a new slot, and the editor is mounted there again with its text and selection.
  const [slot, setSlot] = useState<Element | null>(null);
  useLayoutEffect(() => {
    const found =
      editorIndex === null
        ? null
        : (rootRef.current?.querySelector(`[data-code-block="${editorIndex}"] .code-block-editor-slot`) ?? null);
    if (found !== slot) setSlot(found);
  });

  const status = insertion ? t(STATUS_TEXT[insertion.state]) : '';
  return (
    <div ref={rootRef} className="answer-content" onClick={onClick} onAuxClick={handleLinkClick}>
      {rendered.chunks.map((chunk, i) => (
        // The text not lexed yet keeps its element while the lexed chunks before it grow in number.
        <AnswerChunk key={chunk.unlexed ? 'unlexed' : i} index={i} chunk={chunk} />
      ))}
      {live && streaming && content !== '' ? <span className="stream-mark" aria-hidden="true" /> : null}
      <div className="sr-only" role="status" aria-live="polite">
        {status}
      </div>
      {editor && slot ? createPortal(<CodeEditor key={editor.index} editor={editor} label={t('editCode')} onClose={closeEditor} />, slot) : null}
    </div>
  );
}
