import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ActivityEntry, ChatMessage } from '../../chat/chatMessage';
import { EN } from '../../i18n/tables';
import { defaultSettings } from '../../settings/defaults';
import { MessageList, type MessageListProps } from './MessageList';

afterEach(cleanup);

const failed = (id: string): ChatMessage => ({ id, role: 'assistant', content: '', error: { message: EN.serverError, retryable: true } });

function listProps(messages: ChatMessage[], change: Partial<MessageListProps> = {}): MessageListProps {
  return {
    messages,
    streaming: false,
    streamingContent: '',
    activity: [],
    sources: [],
    searchNote: '',
    variants: {},
    chips: defaultSettings().promptChips,
    insertionAvailable: false,
    onEdit: () => {},
    onRegenerate: () => {},
    onSelectVariant: () => {},
    onRetry: () => {},
    ...change,
  };
}

function list(messages: ChatMessage[], change: Partial<MessageListProps> = {}) {
  return render(<MessageList {...listProps(messages, change)} />);
}

describe('Send again', () => {
  it('is offered by the failed answer that ends the chat, not by an earlier one', () => {
    const onRetry = vi.fn();
    const { container } = list(
      [{ id: 'q1', role: 'user', content: 'Frage 1' }, failed('a1'), { id: 'q2', role: 'user', content: 'Frage 2' }, failed('a2')],
      { onRetry },
    );
    const buttons = screen.getAllByRole('button', { name: EN.resend });
    expect(buttons).toHaveLength(1);
    expect(container.querySelector('[data-message-id="a2"]')!.contains(buttons[0]!)).toBe(true);
    expect(container.querySelectorAll('.error-row')).toHaveLength(2);
    fireEvent.click(buttons[0]!);
    expect(onRetry).toHaveBeenCalledTimes(1);
  });
});

describe('the live answer', () => {
  const question: ChatMessage = { id: 'q', role: 'user', content: 'Warum?' };
  const thinking: ActivityEntry[] = [{ phase: 'thinking', startedAt: Date.now() }];

  it('shows the reasoning below the thinking step before the answer text starts, once', () => {
    const { container } = list([question, { id: 'a', role: 'assistant', content: '', reasoning: '**Plan** Erst die Frage lesen' }], {
      streaming: true,
      activity: thinking,
    });
    const row = container.querySelector('[data-live-activity]')!;
    expect(row.querySelector('.activity-chip')!.textContent).toBe(EN.statusThinking);
    expect(row.querySelector('.reasoning')!.textContent).toContain('Plan — Erst die Frage lesen');
    expect(container.querySelectorAll('.reasoning')).toHaveLength(1);
  });

  it('folds the reasoning into the summary once the answer is written', () => {
    const writing: ActivityEntry[] = [{ ...thinking[0]!, endedAt: Date.now() }, { phase: 'writing', startedAt: Date.now() }];
    const { container } = list([question, { id: 'a', role: 'assistant', content: 'Darum.', reasoning: 'Erst lesen' }], { streaming: true, activity: writing });
    expect(container.querySelector('[data-live-activity]')).toBeNull();
    expect(container.querySelector('.reasoning')).toBeNull();
    fireEvent.click(container.querySelector('.activity-summary')!);
    expect(container.querySelector('.reasoning')!.textContent).toContain('Erst lesen');
  });
});

describe('a chip question', () => {
  it.each([
    ['its own name', '  Kürzer  ', 'Kürzer'],
    ['the interface text without a name', undefined, EN.chipSummarize],
  ])('shows %s', (_name, label, shown) => {
    const chips = defaultSettings().promptChips.map((c) => (c.id === 'summarize' && label !== undefined ? { ...c, label } : c));
    const { container } = list([{ id: 'q', role: 'user', content: 'Fasse zusammen', action: 'summarize', displayContent: '' }], { chips });
    expect(container.querySelector('.chip-label')!.textContent).toBe(shown);
  });
});

describe('the scroll-to-end button', () => {
  // The list's size as the layout gives it, one value per frame; and the size watchers the list
  // sets up, fired by hand when the layout changes.
  const layout = { scrollHeight: 0, clientHeight: 489, scrollTop: 0, questionTop: 0 };
  const watchers: Array<{ callback: ResizeObserverCallback; targets: Element[] }> = [];
  const relayout = (scrollHeight: number) =>
    act(() => {
      layout.scrollHeight = scrollHeight;
      for (const { callback } of watchers) callback([], {} as ResizeObserver);
    });
  // Only the messages change size: the list itself keeps its box.
  const messagesLaidOut = (scrollHeight: number, questionTop: number) =>
    act(() => {
      Object.assign(layout, { scrollHeight, questionTop });
      for (const { callback, targets } of watchers) {
        if (targets.length > 0 && targets.every((t) => !t.matches('.message-list'))) callback([], {} as ResizeObserver);
      }
    });
  const nextFrame = () => act(() => void vi.advanceTimersToNextFrame());
  const shown = () => document.querySelector('.scroll-to-end') !== null;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] });
    watchers.length = 0;
    vi.stubGlobal(
      'ResizeObserver',
      class {
        readonly watcher: { callback: ResizeObserverCallback; targets: Element[] };
        constructor(callback: ResizeObserverCallback) {
          this.watcher = { callback, targets: [] };
          watchers.push(this.watcher);
        }
        observe(target: Element) {
          this.watcher.targets.push(target);
        }
        disconnect() {
          this.watcher.targets = [];
        }
      },
    );
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(() => layout.scrollHeight);
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(() => layout.clientHeight);
    vi.spyOn(HTMLElement.prototype, 'scrollTop', 'get').mockImplementation(() => layout.scrollTop);
    vi.spyOn(HTMLElement.prototype, 'scrollTop', 'set').mockImplementation((top: number) => {
      layout.scrollTop = Math.max(0, Math.min(top, layout.scrollHeight - layout.clientHeight));
    });
    // The question's bubble stands at `questionTop` in the scrolled content.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const top = this.classList.contains('user-bubble') ? layout.questionTop - layout.scrollTop : 0;
      return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
    Object.assign(layout, { clientHeight: 489, scrollTop: 0, questionTop: 0 });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const chat: ChatMessage[] = [
    { id: 'q', role: 'user', content: 'Kurz?' },
    { id: 'a', role: 'assistant', content: 'Ja.' },
  ];

  it('stays away from a short answer whose first layout stood one frame at a placeholder height', () => {
    layout.scrollHeight = 749;
    list(chat);
    nextFrame();
    expect(shown()).toBe(false);
    relayout(489);
    nextFrame();
    nextFrame();
    expect(shown()).toBe(false);
  });

  it('keeps following when the browser pulls the scroll back to the end of an answer that shrank', () => {
    // A later question: following stands it near the top while the new answer, one frame at its
    // placeholder height, looks long.
    Object.assign(layout, { scrollHeight: 1162, questionTop: 424.5 });
    const { container } = list(chat);
    nextFrame();
    expect(layout.scrollTop).toBe(416.5);
    // Laid out, the answer is short: the browser pulls the scroll back to the end, and a notice
    // below the list makes it lower.
    layout.scrollHeight = 593;
    layout.scrollTop = 104;
    layout.clientHeight = 423;
    fireEvent.scroll(container.querySelector('.message-list')!);
    relayout(593);
    nextFrame();
    nextFrame();
    expect(layout.scrollTop).toBe(170);
    expect(shown()).toBe(false);
  });

  // The browser's scroll: at once, with its scroll event; each call's options are kept.
  const browserScrolls = () => {
    const scrolls: ScrollToOptions[] = [];
    Object.defineProperty(HTMLElement.prototype, 'scrollTo', {
      configurable: true,
      value(this: HTMLElement, options: ScrollToOptions) {
        scrolls.push(options);
        layout.scrollTop = Math.max(0, Math.min(options.top!, layout.scrollHeight - layout.clientHeight));
        fireEvent.scroll(this);
      },
    });
    return scrolls;
  };

  it('keeps the view at the end the button went to while the answer lays itself out, until the user scrolls', () => {
    const scrolls = browserScrolls();
    try {
      layout.scrollHeight = 5000;
      const { container } = list(chat);
      nextFrame();
      nextFrame();
      fireEvent.click(container.querySelector('.scroll-to-end')!);
      act(() => void vi.advanceTimersByTime(1000));
      expect(layout.scrollTop).toBe(5000 - 489);
      // Long after the scroll rested, parts above the view are laid out taller: the end moves away.
      relayout(5600);
      act(() => void vi.advanceTimersByTime(1000));
      expect(layout.scrollTop).toBe(5600 - 489);
      // The user's own wheel ends it: a later layout leaves the view where the user put it.
      const element = container.querySelector('.message-list')!;
      fireEvent.wheel(element);
      layout.scrollTop = 3000;
      fireEvent.scroll(element);
      relayout(6000);
      act(() => void vi.advanceTimersByTime(1000));
      expect(layout.scrollTop).toBe(3000);
      expect(scrolls).toHaveLength(2);
    } finally {
      delete (HTMLElement.prototype as Partial<HTMLElement>).scrollTo;
    }
  });

  it('goes on to the end while the answer lays itself out without rest', () => {
    const scrolls = browserScrolls();
    try {
      layout.scrollHeight = 5000;
      const { container } = list(chat);
      nextFrame();
      nextFrame();
      fireEvent.click(container.querySelector('.scroll-to-end')!);
      // A busy page formats the parts above one after another: the layout changes every 100 ms.
      for (let height = 5100; height <= 7000; height += 100) {
        relayout(height);
        act(() => void vi.advanceTimersByTime(100));
      }
      expect(scrolls.length).toBeGreaterThanOrEqual(4);
      expect(layout.scrollTop).toBeGreaterThanOrEqual(6500 - 489);
      // The press scrolls smoothly; the corrections jump (a smooth one through a long answer lays
      // out what it passes and moves the end away again).
      expect(scrolls[0]!.behavior).toBe('smooth');
      expect(new Set(scrolls.slice(1).map((s) => s.behavior))).toEqual(new Set(['auto']));
    } finally {
      delete (HTMLElement.prototype as Partial<HTMLElement>).scrollTo;
    }
  });

  describe('a question the user sends', () => {
    beforeEach(() => void browserScrolls());
    afterEach(() => void delete (HTMLElement.prototype as Partial<HTMLElement>).scrollTo);

    // A small turn and a long answer whose parts stand at estimated heights until they are laid out.
    const before: ChatMessage[] = [
      { id: 'q1', role: 'user', content: 'Klein?' },
      { id: 'a1', role: 'assistant', content: 'Ja.' },
      { id: 'q2', role: 'user', content: 'Lang?' },
      { id: 'a2', role: 'assistant', content: 'Sehr lang.' },
    ];
    const sent: ChatMessage[] = [...before, { id: 'q3', role: 'user', content: 'Und kurz?' }, { id: 'a3', role: 'assistant', content: '' }];
    const scroller = () => document.querySelector('.message-list')!;
    const inView = () => layout.questionTop >= layout.scrollTop && layout.questionTop + 40 <= layout.scrollTop + layout.clientHeight;

    // [what came before the question, how the chat gets to the sent question]
    const paths: Array<[string, () => void]> = [
      [
        'a long answer the view followed',
        () => {
          const { rerender } = list(before);
          nextFrame();
          Object.assign(layout, { scrollHeight: 60_600, questionTop: 60_100 });
          rerender(<MessageList {...listProps(sent, { streaming: true })} />);
        },
      ],
      [
        'the user scrolling up into the long answer',
        () => {
          const { rerender } = list(before);
          nextFrame();
          fireEvent.wheel(scroller());
          layout.scrollTop = 30_000;
          fireEvent.scroll(scroller());
          Object.assign(layout, { scrollHeight: 60_600, questionTop: 60_100 });
          rerender(<MessageList {...listProps(sent, { streaming: true })} />);
        },
      ],
      [
        "the scroll-to-end button's hold",
        () => {
          const { rerender } = list(before);
          nextFrame();
          nextFrame();
          fireEvent.click(document.querySelector('.scroll-to-end')!);
          act(() => void vi.advanceTimersByTime(100));
          Object.assign(layout, { scrollHeight: 60_600, questionTop: 60_100 });
          rerender(<MessageList {...listProps(sent, { streaming: true })} />);
        },
      ],
      [
        'opening the chat from History',
        () => {
          Object.assign(layout, { scrollHeight: 60_600, questionTop: 60_100 });
          list(sent);
        },
      ],
    ];
    // [what the browser does once the question is in view]
    const afterwards: Array<[string, () => void]> = [
      [
        'the rest of an earlier smooth scroll carries the view back into the long answer',
        () => {
          layout.scrollTop = 58_000;
          fireEvent.scroll(scroller());
        },
      ],
      ['the long answer above lays itself out taller', () => messagesLaidOut(63_600, 63_100)],
      [
        'the browser moves the view by itself, then the long answer lays itself out',
        () => {
          layout.scrollTop = 58_000;
          fireEvent.scroll(scroller());
          messagesLaidOut(63_600, 63_100);
        },
      ],
    ];

    it.each(paths.flatMap(([path, reach]) => afterwards.map(([after, disturb]) => [path, after, reach, disturb] as const)))(
      'stays in view after %s when %s',
      (_path, _after, reach, disturb) => {
        Object.assign(layout, { scrollHeight: 60_000, questionTop: 120 });
        reach();
        nextFrame();
        expect(inView()).toBe(true);
        disturb();
        nextFrame();
        nextFrame();
        act(() => void vi.advanceTimersByTime(1000));
        expect(layout.scrollTop).toBe(layout.questionTop - 8);
        expect(inView()).toBe(true);
      },
    );

    it("stays where the user's own scroll put the view while the long answer lays itself out", () => {
      Object.assign(layout, { scrollHeight: 60_000, questionTop: 120 });
      paths[0]![1]();
      nextFrame();
      fireEvent.wheel(scroller());
      layout.scrollTop = 30_000;
      fireEvent.scroll(scroller());
      messagesLaidOut(63_600, 63_100);
      nextFrame();
      nextFrame();
      expect(layout.scrollTop).toBe(30_000);
    });
  });

  it('comes for an answer that reaches below the list, and goes at its end', () => {
    layout.scrollHeight = 1400;
    list(chat);
    nextFrame();
    nextFrame();
    expect(shown()).toBe(true);
    relayout(489);
    nextFrame();
    expect(shown()).toBe(false);
  });
});
