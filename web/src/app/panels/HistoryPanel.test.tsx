import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend, type CallContext } from '../../fake/fakeBackend';
import { FakeSessionHistory, seedHistory, storedMessage } from '../../fake/sessionHistory';
import { setLanguage } from '../../i18n';
import { EN } from '../../i18n/tables';
import { getNotices } from '../../notices/store';
import { settle, usePageHost } from '../../../test-support/pageHost';
import HistoryPanel from './HistoryPanel';

let backend: FakeBackend;
let history: FakeSessionHistory;
const onSelect = vi.fn<(entry: { id: string }) => Promise<boolean>>();
const onRenamed = vi.fn();
const onClose = vi.fn();

async function openPanel(sessions = 120, messageCounts: number[] = []) {
  const seeded = seedHistory(sessions, new Date());
  messageCounts.forEach((count, i) => {
    const s = seeded[i]!;
    s.messages = Array.from({ length: count }, (_, k) => storedMessage(`${s.id}-m${k}`, k % 2 ? 'assistant' : 'user', 'Text', s.updatedAt));
  });
  history = new FakeSessionHistory(backend, seeded);
  render(<HistoryPanel currentSessionId="" onSelect={onSelect} onRenamed={onRenamed} onClose={onClose} />);
  await settle();
}

const listCalls = () => backend.callsOf('list_sessions').map((c) => c.args);
const rowIds = () => [...document.querySelectorAll('.history-row')].map((r) => r.getAttribute('data-session-id'));
const row = (id: string) => document.querySelector<HTMLButtonElement>(`.history-row[data-session-id="${id}"]`)!;
const noticeKeys = () => getNotices().map((n) => n.key);
const searchInput = () => screen.getByRole('textbox', { name: EN.historySearch });
const menuItem = (name: string) => screen.getByRole('menuitem', { name });

async function type(text: string, gapMs: number) {
  for (let i = 1; i <= text.length; i += 1) {
    fireEvent.change(searchInput(), { target: { value: text.slice(0, i) } });
    await act(() => vi.advanceTimersByTimeAsync(gapMs));
  }
}

function openMenu(id: string) {
  fireEvent.contextMenu(row(id), { clientX: 40, clientY: 60 });
}

const host = usePageHost();

beforeEach(() => {
  backend = host.backend;
  backend.answer('platform_capabilities', { clipboardWriteOwner: 'native' });
  onSelect.mockReset();
  onRenamed.mockReset();
  onClose.mockReset();
});
afterEach(() => setLanguage('en'));

describe('loading', () => {
  it('searches once, 120 ms after the last of five quick keystrokes', async () => {
    await openPanel();
    expect(listCalls()).toEqual([{ query: null, limit: 50, offset: 0 }]);
    await type('plan ', 20);
    await act(() => vi.advanceTimersByTimeAsync(99));
    expect(listCalls()).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await settle();
    expect(listCalls()).toEqual([
      { query: null, limit: 50, offset: 0 },
      { query: 'plan', limit: 50, offset: 0 },
    ]);
    // A search shows the server's order, without group headings.
    expect(document.querySelector('.history-group')).toBeNull();
    expect(rowIds()[0]).toBe('session-00001');
  });

  it('shows the empty history and the search without hits', async () => {
    await openPanel(0);
    expect(screen.getByText(EN.historyEmpty)).toBeTruthy();
    expect(screen.getByText(EN.historyEmptyHint)).toBeTruthy();
    await type('zebra', 0);
    await act(() => vi.advanceTimersByTimeAsync(120));
    await settle();
    expect(screen.getByText(EN.historyNoMatches)).toBeTruthy();
    expect(screen.queryByText(EN.historyEmpty)).toBeNull();
  });

  it('empties the list and says so when the listing fails', async () => {
    backend.fail('list_sessions', 'database is locked');
    render(<HistoryPanel currentSessionId="" onSelect={onSelect} onRenamed={onRenamed} onClose={onClose} />);
    await settle();
    expect(noticeKeys()).toContain('history-load-failed');
    expect(rowIds()).toEqual([]);
  });
});

describe('a session row', () => {
  // WebKitGTK under a POSIX locale reports the browser language "C", which Intl refuses.
  it('lists the stored chats with their tooltips when the browser language is no language tag', async () => {
    const language = vi.spyOn(navigator, 'language', 'get').mockReturnValue('C');
    try {
      await openPanel(1);
      expect(rowIds()).toEqual(['session-00001']);
      expect(row('session-00001').title).toMatch(/^Trip plan 1, .*\d:\d\d/);
    } finally {
      language.mockRestore();
    }
  });

  it('disables every row while one opens, and closes the panel on true', async () => {
    await openPanel();
    let finish: (opened: boolean) => void = () => {};
    onSelect.mockReturnValue(new Promise((resolve) => (finish = resolve)));
    fireEvent.click(row('session-00002'));
    fireEvent.click(row('session-00003'));
    expect(onSelect).toHaveBeenCalledTimes(1);
    expect(onSelect.mock.calls[0]![0]).toMatchObject({ id: 'session-00002', title: 'Release plan 2' });
    expect([...document.querySelectorAll<HTMLButtonElement>('.history-row')].every((r) => r.disabled)).toBe(true);
    await act(async () => finish(true));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['false keeps the panel open', () => Promise.resolve(false), []],
    ['a failure keeps it open with a notice', () => Promise.reject(new Error('gone')), ['history-open-failed']],
  ])('%s', async (_, answer, notices) => {
    await openPanel();
    onSelect.mockImplementation(answer);
    fireEvent.click(row('session-00001'));
    await settle();
    expect(onClose).not.toHaveBeenCalled();
    expect(noticeKeys()).toEqual(notices);
    expect(row('session-00001').disabled).toBe(false);
  });

  it('refuses a blank rename with the rename notice and sends nothing', async () => {
    await openPanel();
    openMenu('session-00001');
    fireEvent.click(menuItem(EN.historyRename));
    const input = screen.getByRole('textbox', { name: EN.historyRenameLabel }) as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 'Trip plan 1'.length]);
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await settle();
    expect(noticeKeys()).toEqual(['history-rename-failed']);
    expect(backend.callsOf('rename_session')).toEqual([]);
    expect(screen.getByRole('textbox', { name: EN.historyRenameLabel })).toBeTruthy();
  });

  it('renames with the trimmed title, tells the window and closes the form', async () => {
    await openPanel();
    openMenu('session-00001');
    fireEvent.click(menuItem(EN.historyRename));
    const input = screen.getByRole('textbox', { name: EN.historyRenameLabel });
    fireEvent.change(input, { target: { value: '  Paris trip ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await settle();
    expect(backend.callsOf('rename_session').map((c) => c.args)).toEqual([{ id: 'session-00001', title: 'Paris trip' }]);
    expect(onRenamed).toHaveBeenCalledWith('session-00001', 'Paris trip');
    expect(screen.queryByRole('textbox', { name: EN.historyRenameLabel })).toBeNull();
    expect(row('session-00001').textContent).toContain('Paris trip');
  });

  it('deletes on the second press only, and a closed menu forgets the first', async () => {
    await openPanel();
    openMenu('session-00004');
    fireEvent.click(menuItem(EN.historyDelete));
    expect(menuItem(EN.historyDeleteConfirm)).toBeTruthy();
    // A press outside closes the menu and disarms.
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    openMenu('session-00004');
    fireEvent.click(menuItem(EN.historyDelete));
    expect(backend.callsOf('delete_session')).toEqual([]);
    fireEvent.click(menuItem(EN.historyDeleteConfirm));
    await settle();
    expect(backend.callsOf('delete_session').map((c) => c.args)).toEqual([{ id: 'session-00004' }]);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(rowIds()).not.toContain('session-00004');
  });

  it('copies the visible path as Markdown with the title and without citation markers', async () => {
    await openPanel();
    const s = history.sessions[0]!;
    s.title = 'Trip notes';
    s.messages = [
      storedMessage('q1', 'user', 'Where to go?', s.updatedAt),
      storedMessage('a-old', 'assistant', 'An older variant.', s.updatedAt),
      storedMessage('a1', 'assistant', 'Lisbon is lovely (turn0search1) in May.', s.updatedAt),
    ];
    s.visiblePath = ['q1', 'a1'];
    openMenu('session-00001');
    fireEvent.click(menuItem(EN.historyCopy));
    await settle();
    const [copied] = backend.callsOf('copy_text_native');
    const markdown = String(copied!.args.text);
    expect(markdown).toContain('# Trip notes');
    expect(markdown).toContain('Lisbon is lovely in May.');
    expect(markdown).not.toMatch(/turn0search1|older variant/);
    expect(menuItem(EN.copied)).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(899));
    expect(screen.getByRole('menu')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('runs one copy at a time and reports a session that is gone', async () => {
    await openPanel();
    history.sessions.shift();
    openMenu('session-00001');
    fireEvent.click(menuItem(EN.historyCopy));
    fireEvent.click(menuItem('…'));
    await settle();
    expect(backend.callsOf('load_session')).toHaveLength(1);
    expect(noticeKeys()).toEqual(['history-copy-failed']);
    expect(menuItem(EN.historyCopy)).toBeTruthy();
  });
});

describe('the message count', () => {
  it.each([
    ['en', 1, '1 message'],
    ['en', 2, '2 messages'],
    ['de', 1, '1 Nachricht'],
    ['de', 1234, '1.234 Nachrichten'],
  ] as const)('reads in %s for %i messages', async (language, count, text) => {
    setLanguage(language);
    await openPanel(1, [count]);
    expect(row('session-00001').querySelector('.history-row-meta')!.firstElementChild!.textContent).toBe(text);
  });
});

describe('keyboard', () => {
  async function deleteRow(id: string) {
    openMenu(id);
    fireEvent.click(menuItem(EN.historyDelete));
    fireEvent.click(menuItem(EN.historyDeleteConfirm));
    await act(() => vi.advanceTimersByTimeAsync(10));
    await settle();
    expect(rowIds()).not.toContain(id);
  }

  // The list's reload, held until the test lets it answer.
  function holdReloads(): () => void {
    let answer = () => {};
    backend.answer('list_sessions', ({ args }: CallContext) => new Promise((resolve) => (answer = () => resolve(history.list(args.query as string | null, 50, 0)))));
    return () => act(() => answer());
  }

  // The program announces the change before the delete answers; the reload on that announcement
  // may answer before or after the delete does.
  it.each(['before', 'after'] as const)('gives the focus to the next row when the reload answers %s the delete', async (order) => {
    await openPanel(3);
    const reload = holdReloads();
    backend.answer('delete_session', ({ args }: CallContext) => {
      history.sessions.splice(history.sessions.findIndex((s) => s.id === args.id), 1);
      backend.emitAll('sessions-changed');
      return new Promise((resolve) => setTimeout(() => resolve(true), 10));
    });
    openMenu('session-00002');
    fireEvent.click(menuItem(EN.historyDelete));
    fireEvent.click(menuItem(EN.historyDeleteConfirm));
    await settle();
    if (order === 'before') reload();
    await act(() => vi.advanceTimersByTimeAsync(10));
    if (order === 'after') reload();
    await settle();
    expect(rowIds()).toEqual(['session-00001', 'session-00003']);
    expect(document.activeElement).toBe(row('session-00003'));
  });

  it('keeps a row focused through a reload, and gives the search the focus when no row follows a deleted one', async () => {
    await openPanel(3);
    act(() => row('session-00002').focus());
    const reload = holdReloads();
    act(() => backend.emitAll('sessions-changed'));
    await settle();
    expect(rowIds()).toEqual([]);
    reload();
    await settle();
    expect(document.activeElement).toBe(row('session-00002'));

    backend.answer('list_sessions', ({ args }: CallContext) => history.list(args.query as string | null, 50, 0));
    await deleteRow('session-00003');
    expect(document.activeElement).toBe(searchInput());
    // Escape still belongs to the panel: it closes it.
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('keeps the focus in the menu when the delete fails', async () => {
    await openPanel(3);
    backend.fail('delete_session', 'database is locked');
    openMenu('session-00002');
    fireEvent.click(menuItem(EN.historyDelete));
    fireEvent.click(menuItem(EN.historyDeleteConfirm));
    await settle();
    expect(noticeKeys()).toEqual(['history-delete-failed']);
    expect(screen.getByRole('menu').contains(document.activeElement)).toBe(true);
  });

  it('focuses the search and steps back through rename, menu, search text and panel on Escape', async () => {
    await openPanel();
    expect(document.activeElement).toBe(searchInput());
    fireEvent.change(searchInput(), { target: { value: 'trip' } });
    openMenu('session-00001');
    fireEvent.click(menuItem(EN.historyRename));
    openMenu('session-00002');
    const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    escape(); // the menu's item has the focus: the rename form closes first
    expect(screen.queryByRole('textbox', { name: EN.historyRenameLabel })).toBeNull();
    expect(screen.getByRole('menu')).toBeTruthy();
    escape();
    expect(screen.queryByRole('menu')).toBeNull();
    expect((searchInput() as HTMLInputElement).value).toBe('trip');
    escape();
    expect((searchInput() as HTMLInputElement).value).toBe('');
    expect(onClose).not.toHaveBeenCalled();
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('keeps the rows after a focused row in the page before any scroll, so quick Tabs walk the list', async () => {
    await openPanel();
    for (let step = 0; step < 3; step += 1) {
      const ids = rowIds();
      const last = ids[ids.length - 1]!;
      act(() => row(last).focus());
      const next = rowIds();
      expect(next.indexOf(last)).toBeLessThan(next.length - 1);
    }
    // The list stays in order so that the tab order follows it.
    const ids = rowIds();
    expect(ids).toEqual([...ids].sort());
  });

  it("keeps the rename form's keys to itself", async () => {
    await openPanel();
    const seen = vi.fn();
    document.addEventListener('keydown', seen);
    openMenu('session-00001');
    fireEvent.click(menuItem(EN.historyRename));
    const input = screen.getByRole('textbox', { name: EN.historyRenameLabel });
    fireEvent.keyDown(input, { key: 'a' });
    fireEvent.keyDown(input, { key: 'Escape' });
    document.removeEventListener('keydown', seen);
    expect(seen).not.toHaveBeenCalled();
    expect(screen.queryByRole('textbox', { name: EN.historyRenameLabel })).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });
});
