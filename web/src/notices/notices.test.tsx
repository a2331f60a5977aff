import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FloatingNoticeHost, InlineNoticeHost, PanelNoticeHost } from './NoticeHosts';
import {
  dismiss,
  getDismissAt,
  getNotices,
  notify,
  notifyIf,
  onNoticesChanged,
  resetNoticesForTests,
  setNoticeView,
  type Notice,
} from './store';

const transient = (key: string, text = key): Notice => ({ key, kind: 'info', text });
const persistent = (key: string): Notice => ({ key, kind: 'warn', text: key, persistent: true });
const keys = () => getNotices().map((n) => n.key);

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  resetNoticesForTests();
  vi.useRealTimers();
});

describe('the notice store', () => {
  it('keeps at most three transient notices, dropping the oldest, and never drops persistent ones', () => {
    notify(persistent('p1'));
    for (const key of ['a', 'b', 'c']) notify(transient(key));
    notify(persistent('p2'));
    notify(transient('d'));
    expect(keys()).toEqual(['p1', 'b', 'c', 'p2', 'd']);
    // A notice posted again with a new text keeps its place but counts as new: the oldest one goes.
    notify(transient('b', 'b again'));
    notify(transient('e'));
    expect(keys()).toEqual(['p1', 'b', 'p2', 'd', 'e']);
  });

  it('removes a transient notice after 10 s; a re-post with the same kind and text keeps its timer', () => {
    notify(transient('a'));
    const dismissAt = getDismissAt('a');
    vi.advanceTimersByTime(6_000);
    notify({ ...transient('a'), action: { label: 'Go', run: () => {} } });
    expect(getDismissAt('a')).toBe(dismissAt);
    expect(getNotices()[0]!.action?.label).toBe('Go');
    vi.advanceTimersByTime(3_999);
    expect(keys()).toEqual(['a']);
    vi.advanceTimersByTime(1);
    expect(keys()).toEqual([]);
  });

  it('starts a new timer when the text changes, and keeps persistent notices without one', () => {
    notify(transient('a'));
    notify(persistent('p'));
    vi.advanceTimersByTime(6_000);
    notify(transient('a', 'changed'));
    vi.advanceTimersByTime(9_999);
    expect(keys()).toEqual(['a', 'p']);
    vi.advanceTimersByTime(1);
    expect(keys()).toEqual(['p']);
    expect(getDismissAt('p')).toBeNull();
    vi.advanceTimersByTime(60_000);
    expect(keys()).toEqual(['p']);
  });

  it('announces every change and dismisses through notifyIf', () => {
    const seen: string[][] = [];
    const off = onNoticesChanged((notices) => seen.push(notices.map((n) => n.key)));
    notifyIf(true, transient('a'));
    notifyIf(false, transient('a'));
    notifyIf(false, transient('never'));
    dismiss('missing');
    off();
    notify(transient('b'));
    expect(seen).toEqual([['a'], []]);
  });
});

describe('notices about the conversation', () => {
  it('wait behind a panel with their time standing, while the others follow the user into it', () => {
    render(
      <>
        <div data-testid="chat">
          <FloatingNoticeHost />
          <InlineNoticeHost />
        </div>
        <div data-testid="panel">
          <PanelNoticeHost />
        </div>
      </>,
    );
    const shownIn = (host: string) =>
      [...screen.getByTestId(host).querySelectorAll('.notice:not([data-state=leaving])')].map((n) => n.getAttribute('data-notice'));
    act(() => {
      notify({ ...transient('saved'), place: 'chat' });
      notify(transient('everywhere'));
      notify(persistent('update'));
    });
    expect([shownIn('chat'), shownIn('panel')]).toEqual([['saved', 'everywhere', 'update'], []]);
    act(() => vi.advanceTimersByTime(4_000));
    act(() => setNoticeView('panel'));
    expect([shownIn('chat'), shownIn('panel')]).toEqual([[], ['everywhere', 'update']]);
    expect(getDismissAt('saved')).toBeNull();
    // A chat notice posted while the panel is in front waits with its whole time.
    act(() => notify({ ...transient('copied'), place: 'chat' }));
    act(() => vi.advanceTimersByTime(30_000));
    expect(keys()).toEqual(['saved', 'update', 'copied']);
    act(() => setNoticeView('chat'));
    expect(shownIn('chat')).toEqual(['saved', 'copied', 'update']);
    act(() => vi.advanceTimersByTime(5_999));
    expect(keys()).toEqual(['saved', 'update', 'copied']);
    act(() => vi.advanceTimersByTime(1));
    expect(keys()).toEqual(['update', 'copied']);
    act(() => vi.advanceTimersByTime(4_000));
    expect(keys()).toEqual(['update']);
  });
});

describe('the notice hosts', () => {
  function renderHosts() {
    render(
      <>
        <div data-testid="floating">
          <FloatingNoticeHost />
        </div>
        <div data-testid="inline">
          <InlineNoticeHost />
        </div>
      </>,
    );
    return { floating: within(screen.getByTestId('floating')), inline: within(screen.getByTestId('inline')) };
  }

  const post = (notice: Notice) => act(() => notify(notice));

  it('show transient notices floating with a countdown and persistent ones inline with their progress', () => {
    const { floating, inline } = renderHosts();
    post(transient('saved'));
    post({ ...persistent('upload'), progress: 0.42 });
    expect(floating.getByText('saved')).toBeTruthy();
    expect(floating.queryByText('upload')).toBeNull();
    expect(screen.getByTestId('floating').querySelector('.notice-countdown')).not.toBeNull();
    expect(inline.getByText('upload')).toBeTruthy();
    expect(inline.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('42');
  });

  it('run the actions, show a loading action busy and disabled', () => {
    const run = vi.fn();
    const second = vi.fn();
    const { floating } = renderHosts();
    post({ ...transient('n'), action: { label: 'Retry', run }, secondaryAction: { label: 'Restore', run: second } });
    fireEvent.click(floating.getByRole('button', { name: 'Retry' }));
    fireEvent.click(floating.getByRole('button', { name: 'Restore' }));
    expect([run.mock.calls.length, second.mock.calls.length]).toEqual([1, 1]);

    post({ ...transient('n'), action: { label: 'Retry', run, loading: true } });
    const busy = floating.getByRole('button', { name: 'Retry' }) as HTMLButtonElement;
    expect([busy.disabled, busy.getAttribute('aria-busy')]).toEqual([true, 'true']);
  });

  it('close a notice with onClose, keep it as leaving until it has collapsed', () => {
    const onClose = vi.fn();
    const { floating } = renderHosts();
    post({ ...transient('n'), onClose });
    fireEvent.click(floating.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(keys()).toEqual([]);
    const leaving = floating.getByText('n').closest('.notice')!;
    expect(leaving.getAttribute('data-state')).toBe('leaving');
    fireEvent.transitionEnd(leaving.querySelector('.notice-action') ?? leaving.firstElementChild!);
    expect(floating.queryByText('n')).not.toBeNull();
    fireEvent.transitionEnd(leaving);
    expect(floating.queryByText('n')).toBeNull();
  });

  it('do nothing on close for a notice that is not dismissible', () => {
    const onClose = vi.fn();
    const { inline } = renderHosts();
    post({ ...persistent('stay'), dismissible: false, onClose });
    const close = inline.getByRole('button', { name: 'Close' }) as HTMLButtonElement;
    expect(close.disabled).toBe(true);
    fireEvent.click(close);
    expect(onClose).not.toHaveBeenCalled();
    expect(keys()).toEqual(['stay']);
  });

  it('let a notice that timed out leave as well', () => {
    const { floating } = renderHosts();
    post(transient('brief'));
    act(() => vi.advanceTimersByTime(10_000));
    expect(floating.getByText('brief').closest('.notice')!.getAttribute('data-state')).toBe('leaving');
    act(() => vi.advanceTimersByTime(1_000));
    expect(floating.queryByText('brief')).toBeNull();
  });
});
