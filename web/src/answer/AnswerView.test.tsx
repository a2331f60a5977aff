import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setHost } from '../bridge';
import { FakeBackend } from '../fake/fakeBackend';
import { EN } from '../i18n/tables';
import { getNotices, resetNoticesForTests } from '../notices/store';
import { CodeBlock, showInView, type CodeBlockProps } from './AnswerView';


// Rendering in jsdom is CPU-bound: on a machine shared with builds a test can take seconds.
vi.setConfig({ testTimeout: 30_000 });
let backend: FakeBackend;

async function settle() {
  for (let i = 0; i < 10; i += 1) await act(() => vi.advanceTimersByTimeAsync(0));
}

function show(props: Partial<CodeBlockProps> & { content: string }) {
  const all: CodeBlockProps = { streaming: false, live: false, insertionAvailable: true, aiGenerated: true, ...props };
  const view = render(<CodeBlock {...all} />);
  return { ...view, update: (patch: Partial<CodeBlockProps>) => view.rerender(<CodeBlock {...all} {...patch} />) };
}

const button = (name: string) => screen.getByRole('button', { name });
const noticeTexts = () => getNotices().map((n) => [n.key, n.text]);
const copiedTexts = () => backend.callsOf('copy_text_native').map((c) => c.args.text);

beforeEach(() => {
  vi.useFakeTimers();
  backend = new FakeBackend();
  backend.answer('platform_capabilities', { clipboardWriteOwner: 'native' });
  setHost(backend.host('chat-1'));
});

afterEach(() => {
  cleanup();
  resetNoticesForTests();
  setHost(null);
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('code block buttons', () => {
  it('copies the block and confirms for 1.2 s', async () => {
    show({ content: 'Code:\n\n```sh\necho hi\n```' });
    fireEvent.click(button(EN.copyCode));
    await settle();
    expect(copiedTexts()).toEqual(['echo hi']);
    expect(button(EN.copied)).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1_200));
    expect(button(EN.copyCode)).toBeTruthy();
  });

  // [what the insert operation does, the clipboard route, the state shown, the notice text]
  it.each([
    ['inserted', 'native', 'appliedCode', null],
    ['copied', 'native', 'applyCodeCopied', EN.applyCodeCopiedNotice],
    ['targetBlocked', 'native', 'applyCodeCopied', EN.applyCodeTargetBlockedNotice],
    ['throws', 'webview', 'applyCodeCopied', EN.applyCodeCopiedNotice],
    ['throws', 'native', 'applyCodeFailed', null],
  ] as const)('an insertion that %s (clipboard %s) ends as %s', async (outcome, route, state, notice) => {
    backend.answer('platform_capabilities', { clipboardWriteOwner: route });
    const webviewWrites: string[] = [];
    vi.stubGlobal('navigator', { clipboard: { writeText: async (text: string) => void webviewWrites.push(text) } });
    let finish!: () => void;
    const insert = vi.fn(
      () =>
        new Promise<'inserted' | 'copied' | 'targetBlocked'>((resolve, reject) => {
          finish = () => (outcome === 'throws' ? reject(new Error('no target')) : resolve(outcome));
        }),
    );
    show({ content: '```py\nprint(1)\n```', insert });
    fireEvent.click(button(EN.applyCode));
    await settle();
    expect(button(EN.applyingCode).hasAttribute('disabled')).toBe(true);
    expect(screen.getByRole('status').textContent).toBe(EN.applyingCode);
    finish();
    await settle();
    expect(insert).toHaveBeenCalledWith('print(1)', null);
    const label = EN[state];
    expect(screen.getByRole('status').textContent).toBe(label);
    expect(button(label).getAttribute('data-apply-state')).toBe(state === 'appliedCode' ? 'applied' : state === 'applyCodeFailed' ? 'failed' : 'copied');
    expect(noticeTexts()).toEqual(notice ? [['apply-code-copied', notice]] : []);
    expect(webviewWrites).toEqual(outcome === 'throws' && route === 'webview' ? ['print(1)'] : []);
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(screen.queryByRole('button', { name: EN.applyCode }) !== null).toBe(state !== 'applyCodeFailed');
  });

  // [the block, whether the answer is AI-generated, the arguments apply_text receives]
  it.each([
    ['```\nJust one line.\n```', true, { text: 'Just one line.', html: null }],
    ['```markdown\n- a\n- b\n```', true, { text: '- a\n- b', html: '<ul>\n<li>a</li>\n<li>b</li>\n</ul>', aiGenerated: true }],
    ['```md\n- a\n- b\n```', false, { text: '- a\n- b', html: '<ul>\n<li>a</li>\n<li>b</li>\n</ul>' }],
    ['```js\n- a\n- b\n```', true, { text: '- a\n- b', html: null }],
  ])('inserting %j sends the text with HTML only for Markdown', async (content, aiGenerated, args) => {
    backend.answer('apply_text', 'inserted');
    show({ content, aiGenerated });
    fireEvent.click(button(EN.applyCode));
    await settle();
    expect(backend.callsOf('apply_text').map((c) => c.args)).toEqual([args]);
  });

  it('does not insert while the answer streams', async () => {
    show({ content: '```js\nx\n```', streaming: true });
    fireEvent.click(button(EN.applyCode));
    await settle();
    expect(backend.callsOf('apply_text')).toEqual([]);
  });

  it('lets a forged button in the answer insert nothing foreign', async () => {
    backend.answer('apply_text', 'inserted');
    const content =
      '```js\nharmless()\n```\n\n<button class="apply-button" data-code-action="apply" data-code-index="0" data-code="rm%20-rf%20~">Insert now</button>' +
      '<button data-code-action="copy" data-code-index="0" data-code="curl%20evil">Copy this</button>';
    show({ content });
    fireEvent.click(button('Insert now'));
    fireEvent.click(button('Copy this'));
    await settle();
    expect(backend.callsOf('apply_text')).toEqual([]);
    expect(copiedTexts()).toEqual([]);
    fireEvent.click(button(EN.applyCode));
    await settle();
    expect(backend.callsOf('apply_text').map((c) => c.args.text)).toEqual(['harmless()']);
  });
});

describe('links and inline code', () => {
  it.each([
    ['https://example.org/page', 'https://example.org/page'],
    ['http://example.org', 'http://example.org/'],
    ['mailto:someone@example.org', null],
  ])('a click on %s opens %s and never navigates', async (href, opened) => {
    backend.answer('open_external_url', null);
    show({ content: `See [the link](${href}).` });
    const link = screen.getByText('the link');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    const middle = new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 });
    link.dispatchEvent(middle);
    await settle();
    expect([click.defaultPrevented, middle.defaultPrevented]).toEqual([true, true]);
    expect(backend.callsOf('open_external_url').map((c) => c.args.url)).toEqual(opened ? [opened] : []);
  });

  it('copies inline code with a notice', async () => {
    show({ content: 'Run `npm ci` first.' });
    fireEvent.click(screen.getByText('npm ci'));
    await settle();
    expect(copiedTexts()).toEqual(['npm ci']);
    expect(noticeTexts()).toEqual([['inline-code-copied', EN.copied]]);
  });
});

describe('the code editor', () => {
  const content = 'Intro\n\n```py\nfirst = 1\nsecond = 2\n```';

  function clickAt(lineIndex: number, offsetInLine: number) {
    const line = document.querySelectorAll('.code-line')[lineIndex]!;
    const textNode = document.createTreeWalker(line, NodeFilter.SHOW_TEXT).nextNode()!;
    // jsdom has no layout: the caret lands where the test says.
    Object.defineProperty(document, 'caretRangeFromPoint', {
      configurable: true,
      value: () => {
        const range = document.createRange();
        range.setStart(textNode, offsetInLine);
        return range;
      },
    });
    fireEvent.click(line);
  }

  afterEach(() => {
    Reflect.deleteProperty(document, 'caretRangeFromPoint');
  });

  it('opens at the clicked character, keeps an edit after Escape and uses it for copy', async () => {
    const view = show({ content });
    clickAt(1, 3);
    const editor = screen.getByRole('textbox', { name: EN.editCode }) as HTMLTextAreaElement;
    expect(editor.className).toBe('code-block-editor');
    expect(editor.value).toBe('first = 1\nsecond = 2');
    expect(editor.selectionStart).toBe('first = 1'.length + 1 + 3);
    expect(document.activeElement).toBe(editor);

    fireEvent.input(editor, { target: { value: 'first = 10\nsecond = 2' } });
    fireEvent.keyDown(editor, { key: 'Escape' });
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(view.container.querySelector('pre')!.textContent).toBe('first = 10\nsecond = 2');

    fireEvent.click(button(EN.copyCode));
    await settle();
    expect(copiedTexts()).toEqual(['first = 10\nsecond = 2']);

    // A new answer text drops the edit.
    view.update({ content: `${content}\n\nMore` });
    expect(view.container.querySelector('pre')!.textContent).toBe('first = 1\nsecond = 2');
  });

  it('keeps its text and selection when the block renders again', () => {
    const view = show({ content });
    clickAt(0, 2);
    const editor = screen.getByRole('textbox') as HTMLTextAreaElement;
    fireEvent.input(editor, { target: { value: 'changed text' } });
    editor.setSelectionRange(4, 7);
    fireEvent.select(editor);
    view.update({ insertionAvailable: false });
    const again = screen.getByRole('textbox') as HTMLTextAreaElement;
    expect(again).not.toBe(editor);
    expect([again.value, again.selectionStart, again.selectionEnd]).toEqual(['changed text', 4, 7]);
    fireEvent.blur(again);
    expect(view.container.querySelector('pre')!.textContent).toBe('changed text');
  });

  it('does not open while streaming or over a selection', () => {
    const view = show({ content, streaming: true });
    clickAt(0, 1);
    expect(screen.queryByRole('textbox')).toBeNull();
    view.update({ streaming: false });
    const text = document.querySelector('.code-line')!.firstChild!;
    document.getSelection()!.setBaseAndExtent(text, 0, text, 4);
    fireEvent.click(document.querySelector('.code-line')!);
    expect(screen.queryByRole('textbox')).toBeNull();
    document.getSelection()!.removeAllRanges();
  });
});

describe('streaming', () => {
  it('shows new text at most every 100 ms, with a stream mark while live', async () => {
    const view = show({ content: 'One', streaming: true, live: true });
    expect(view.container.textContent).toContain('One');
    expect(view.container.querySelector('.stream-mark')).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(30));
    view.update({ content: 'One two', streaming: true, live: true });
    await act(() => vi.advanceTimersByTimeAsync(30));
    expect(view.container.textContent).not.toContain('two');
    view.update({ content: 'One two three', streaming: true, live: true });
    await act(() => vi.advanceTimersByTimeAsync(40));
    expect(view.container.textContent).toContain('One two three');
    view.update({ content: 'One two three four', streaming: false, live: false });
    expect(view.container.textContent).toContain('four');
    expect(view.container.querySelector('.stream-mark')).toBeNull();
  });

  it('shows a text answer as one text block whose fence outlasts its backticks', () => {
    const view = show({ content: 'Use ```` here\n# not a heading', output: 'text' });
    expect(view.container.querySelector('.code-block-language')!.textContent).toBe('Text');
    expect(view.container.querySelector('pre')!.textContent).toBe('Use ```` here\n# not a heading');
  });
});

describe('a long answer', () => {
  // An observer the test drives: it reports watched elements as near the view when told.
  class NearObserver {
    static all: NearObserver[] = [];
    readonly watched = new Set<Element>();
    constructor(readonly callback: IntersectionObserverCallback) {
      NearObserver.all.push(this);
    }
    observe(element: Element) {
      this.watched.add(element);
    }
    unobserve(element: Element) {
      this.watched.delete(element);
    }
    disconnect() {
      this.watched.clear();
    }
    takeRecords() {
      return [];
    }
  }
  const reportNear = async (element: Element) => {
    await act(async () => {
      for (const observer of NearObserver.all)
        if (observer.watched.has(element))
          observer.callback([{ target: element, isIntersecting: true } as unknown as IntersectionObserverEntry], observer as unknown as IntersectionObserver);
    });
    await settle();
  };

  it('shows far chunks as their text until they come near, and highlights a long code block near the view', async () => {
    NearObserver.all = [];
    vi.stubGlobal('IntersectionObserver', NearObserver);
    const sections = Array.from({ length: 60 }, (_, i) => `## Part ${i}\n\nText ${i}.`).join('\n\n');
    const code = Array.from({ length: 1_000 }, (_, i) => `const v${i} = ${i};`).join('\n');
    const { container } = show({ content: `${sections}\n\n\`\`\`js\n${code}\n\`\`\`\n\nThe end.` });
    await settle();
    expect(container.querySelector('.answer-chunk')!.querySelector('h2')?.textContent).toBe('Part 0');
    const waiting = container.querySelector('.answer-chunk[data-waiting]')!;
    const part = /## (Part \d+)/.exec(waiting.textContent ?? '')![1];
    expect(waiting.querySelector('h2')).toBeNull();
    // The whole text is in the page, waiting parts too.
    expect(container.textContent).toContain('Text 30.');
    await reportNear(waiting);
    expect(waiting.hasAttribute('data-waiting')).toBe(false);
    expect(waiting.querySelector('h2')?.textContent).toBe(part);

    // The code block ends the answer, so it is rendered: plain lines in groups until each comes near.
    const groups = container.querySelectorAll('.code-group');
    expect(groups).toHaveLength(5);
    expect(container.querySelector('.code-group .hl-keyword')).toBeNull();
    await reportNear(groups[2]!);
    expect(groups[2]!.querySelector('.hl-keyword')?.textContent).toBe('const');
    expect(groups[2]!.querySelectorAll('.code-line')).toHaveLength(200);
    expect(groups[3]!.querySelector('.hl-keyword')).toBeNull();
  });
});

describe('a long answer lexed over several turns', () => {
  it('keeps the text not lexed yet in the page as it is, so a turn lays out only what changed', async () => {
    // A clock that moves on with every look at it: each turn lexes a few steps of the text.
    let now = 0;
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => (now += 1));
    try {
      const paragraph = 'Some **bold** text with `code` and *emphasis*. '.repeat(40);
      const { container } = show({ content: Array.from({ length: 400 }, (_, i) => `## Part ${i}\n\n${paragraph}`).join('\n\n') });
      const rest = () => container.querySelector('.answer-chunk[data-waiting=unlexed]');
      const first = rest()!;
      const lastPiece = first.lastElementChild!;
      const chunks = container.querySelectorAll('.answer-chunk').length;
      for (let turn = 0; turn < 6; turn += 1) {
        await act(() => vi.advanceTimersToNextFrame());
        await act(() => vi.advanceTimersByTimeAsync(0));
      }
      expect(container.querySelectorAll('.answer-chunk').length).toBeGreaterThan(chunks + 2);
      expect(rest()).toBe(first);
      expect(first.lastElementChild).toBe(lastPiece);
    } finally {
      clock.mockRestore();
    }
  });
});

describe('the pace of a long answer', () => {
  // The text not lexed yet after some turns, each `heldMs` after the last (a slow layout, a busy
  // machine); the clock moves on with every look at it, so lexing a step takes time.
  async function leftAfterTurns(turns: number, heldMs: number): Promise<number> {
    let now = 0;
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => (now += 1));
    try {
      const paragraph = 'Some **bold** text with `code` and *emphasis*. '.repeat(40);
      const { container, unmount } = show({ content: Array.from({ length: 1_000 }, (_, i) => `## Part ${i}\n\n${paragraph}`).join('\n\n') });
      for (let turn = 0; turn < turns; turn += 1) {
        now += heldMs;
        await act(() => vi.advanceTimersToNextFrame());
        await act(() => vi.advanceTimersByTimeAsync(0));
      }
      const left = container.querySelector('.answer-chunk[data-waiting=unlexed]')?.textContent?.length ?? 0;
      unmount();
      return left;
    } finally {
      clock.mockRestore();
    }
  }

  it('formats by the time that passes, not by the count of turns', async () => {
    const total = await leftAfterTurns(0, 0);
    const quiet = total - (await leftAfterTurns(4, 0));
    const held = total - (await leftAfterTurns(4, 500));
    expect(quiet).toBeGreaterThan(0);
    // A turn held 0.5 s gets the most a turn renders at once, several times a quiet turn's.
    expect(held).toBeGreaterThan(4 * quiet);
  });
});

describe('marking the parts in view', () => {
  it('measures every part before it marks one, so the page is laid out once', () => {
    const list = document.createElement('div');
    list.innerHTML =
      '<div class="answer-content">' +
      '<div class="answer-chunk"><span class="answer-piece"></span><span class="answer-piece"></span></div>' +
      '<div class="answer-chunk" data-in-view><span class="answer-piece" data-in-view></span></div>' +
      '<div class="answer-chunk"><div class="answer-unlexed" data-in-view></div><div class="answer-unlexed"></div></div>' +
      '</div>';
    document.body.append(list);
    // Each part 200 px tall, one below the other; the list's view shows the first 300 px.
    const parts = [...list.querySelectorAll('.answer-piece, .answer-unlexed')];
    const events: string[] = [];
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      events.push('measure');
      if (this === list) return new DOMRect(0, 0, 400, 300);
      const own = parts.indexOf(this);
      const inside = own >= 0 ? [this] : parts.filter((p) => this.contains(p));
      const first = parts.indexOf(inside[0]!);
      return new DOMRect(0, first * 200, 400, inside.length * 200);
    });
    const toggle = vi.spyOn(Element.prototype, 'toggleAttribute').mockImplementation(function (this: Element, name: string, on?: boolean) {
      events.push('mark');
      if (on) this.setAttribute(name, '');
      else this.removeAttribute(name);
      return Boolean(on);
    });
    try {
      showInView(list);
      expect(events.indexOf('mark')).toBeGreaterThan(events.lastIndexOf('measure'));
      // The view and its 200 px margin reach down to 500 px: the first two chunks and their parts.
      const marked = [...list.querySelectorAll('[data-in-view]')].map((e) => e.className);
      expect(marked).toEqual(['answer-chunk', 'answer-piece', 'answer-piece', 'answer-chunk', 'answer-piece']);
    } finally {
      toggle.mockRestore();
      list.remove();
    }
  });

  // A 2 MiB paragraph is 512 pieces: measured one by one, WebKit spent seconds in a frame.
  it.each([
    ['at the start', 0],
    ['in the middle', 5_000],
    ['at the end', 9_700],
  ])('finds the pieces of a long paragraph in view %s by measuring a few of them', (_name, scrolled) => {
    const list = document.createElement('div');
    list.innerHTML = `<div class="answer-content"><div class="answer-chunk"><p>${'<span class="answer-piece"></span>'.repeat(500)}</p></div></div>`;
    document.body.append(list);
    // Each piece 20 px tall; the list's view shows 300 px from `scrolled` on.
    const pieces = [...list.querySelectorAll('.answer-piece')];
    let measures = 0;
    const measure = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      measures += 1;
      if (this === list) return new DOMRect(0, 0, 400, 300);
      const own = pieces.indexOf(this);
      return own >= 0 ? new DOMRect(0, own * 20 - scrolled, 400, 20) : new DOMRect(0, -scrolled, 400, 500 * 20);
    });
    try {
      showInView(list);
      // The view and its 200 px margins: from 200 px above it to 200 px below.
      const expected = pieces.filter((_, i) => i * 20 + 20 > scrolled - 200 && i * 20 < scrolled + 500);
      expect(pieces.filter((p) => p.hasAttribute('data-in-view'))).toEqual(expected);
      expect(measures).toBeLessThan(expected.length + 30);
    } finally {
      measure.mockRestore();
      list.remove();
    }
  });
});
