import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setHost } from '../bridge';
import type { ActivityEntry } from '../chat/chatMessage';
import type { SearchSource } from '../engine/streamTypes';
import { FakeBackend } from '../fake/fakeBackend';
import { EN } from '../i18n/tables';
import { ActivityView } from './ActivityView';
import { ReasoningView } from './ReasoningView';
import { SourcesList } from './SourcesList';


// Rendering in jsdom is CPU-bound: on a machine shared with builds a test can take seconds.
vi.setConfig({ testTimeout: 30_000 });
let backend: FakeBackend;
const T0 = Date.UTC(2026, 0, 1);

const source = (url: string, title = ''): SearchSource => ({ url, title, domain: new URL(url).hostname, snippet: '' });
const chips = () => Array.from(document.querySelectorAll('.activity-chip, .activity-more'), (c) => c.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  backend = new FakeBackend();
  backend.answer('open_external_url', null);
  setHost(backend.host('chat-1'));
});

afterEach(() => {
  cleanup();
  setHost(null);
  vi.useRealTimers();
});

describe('ActivityView', () => {
  it('shows the live chain with chip texts, the hidden count and the ticking seconds', async () => {
    const activity: ActivityEntry[] = [
      { phase: 'thinking', startedAt: T0, endedAt: T0 + 1 },
      { phase: 'searching', startedAt: T0, queries: ['  ', 'first query', 'second', 'third'] },
      { phase: 'fetching', startedAt: T0, domain: 'example.org' },
      ...Array.from({ length: 7 }, (): ActivityEntry => ({ phase: 'thinking', startedAt: T0 })),
    ];
    render(<ActivityView activity={activity} sources={[]} reasoning="**Plan** the search" live />);
    expect(chips()).toEqual([EN.statusThinking, '+2', ...Array(7).fill(EN.statusThinking)]);
    expect(document.querySelector('.activity-elapsed')!.textContent).toBe('0s');
    await act(() => vi.advanceTimersByTimeAsync(2_500));
    expect(document.querySelector('.activity-elapsed')!.textContent).toBe('2s');
    expect(screen.getByText('Plan — the search')).toBeTruthy();

    cleanup();
    render(<ActivityView activity={activity.slice(0, 3)} sources={[]} live />);
    expect(chips()).toEqual([EN.statusThinking, `${EN.statusSearching}: first query +2`, `${EN.statusFetching}: example.org`]);
    expect(screen.getByText(`${EN.statusSearching}: first query +2`).getAttribute('title')).toBe('first query, second, third');
  });

  it('summarises a finished activity and opens to the steps, reasoning and sources', () => {
    const activity: ActivityEntry[] = [
      { phase: 'searching', startedAt: T0, endedAt: T0 + 2_000, query: 'q' },
      { phase: 'writing', startedAt: T0 + 4_400 },
    ];
    const sources = [source('https://www.example.org/a', 'A page'), source('https://docs.example.com/b')];
    render(<ActivityView activity={activity} sources={sources} reasoning="Thoughts" live={false} />);
    const summary = screen.getByRole('button', { name: `Thought for 4s · 2 ${EN.sources}` });
    expect(summary.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(summary);
    expect(chips()).toEqual([`${EN.statusSearching}: q`]);
    expect(document.querySelector('.activity-elapsed')).toBeNull();
    expect(screen.getByText('Thoughts')).toBeTruthy();
    expect(screen.getAllByRole('link').map((a) => a.textContent)).toEqual(['example.org', 'docs.example.com']);
  });

  it.each([
    ['a finished single step', [{ phase: 'thinking', startedAt: T0, endedAt: T0 + 1_000 }], 'R', false],
    ['neither reasoning nor sources', [{ phase: 'thinking', startedAt: T0 }, { phase: 'writing', startedAt: T0 + 1 }], '', true],
  ] as const)('shows nothing for %s', (_name, activity, reasoning, live) => {
    const { container } = render(<ActivityView activity={activity} sources={[]} reasoning={reasoning} live={live} />);
    expect(container.innerHTML).toBe('');
  });

  it('counts one source in the singular', () => {
    render(
      <ActivityView
        activity={[{ phase: 'thinking', startedAt: T0, endedAt: T0 + 1_000 }, { phase: 'searching', startedAt: T0 + 1_000, endedAt: T0 + 3_000 }]}
        sources={[source('https://example.org')]}
        live={false}
      />,
    );
    expect(screen.getByRole('button').textContent).toBe(`Thought for 3s · 1 ${EN.activitySource}`);
  });
});

describe('SourcesList', () => {
  it('links each source by its domain and opens web addresses only', async () => {
    render(<SourcesList sources={[source('https://www.example.org/a', 'Title'), { url: 'javascript:alert(1)', title: '', domain: 'evil', snippet: '' }]} />);
    const [web, other] = screen.getAllByText(/example\.org|evil/);
    expect(web!.getAttribute('title')).toBe('Title\nhttps://www.example.org/a');
    expect(other!.hasAttribute('href')).toBe(false);
    fireEvent.click(web!);
    fireEvent.click(other!);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(backend.callsOf('open_external_url').map((c) => c.args.url)).toEqual(['https://www.example.org/a']);
  });
});

describe('ReasoningView', () => {
  it('renders entries as bullets with links filtered and handled like answers', async () => {
    render(<ReasoningView text={'**Check** the [docs](https://example.org) and [bad](javascript:x)'} live={false} />);
    const items = Array.from(document.querySelectorAll('.reasoning li'), (li) => li.textContent);
    expect(items).toEqual(['Check — the docs and ']);
    const link = screen.getByText('docs');
    fireEvent.click(link);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(backend.callsOf('open_external_url').map((c) => c.args.url)).toEqual(['https://example.org/']);
  });
});
