import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { setHost } from '../../bridge';
import { FakeBackend } from '../../fake/fakeBackend';
import { FakeSessionHistory, seedHistory } from '../../fake/sessionHistory';
import { setLanguage } from '../../i18n/language';
import { DE, EN } from '../../i18n/tables';
import { getDismissAt, getNotices, resetNoticesForTests } from '../../notices/store';
import { DEFAULT_SETTINGS, resetSettingsSessionForTests, resetSettingsStoreForTests, type AppSettings } from '../../settings';
import { resetStartupDataForTests } from '../../shell/startupData';
import { resetCapabilitiesForTests } from '../../shell/usePlatformCapabilities';
import { accentPalette } from '../../theme/accent';
import { ChatWindow } from './ChatWindow';

let backend: FakeBackend;
const root = document.documentElement;

async function settle() {
  for (let i = 0; i < 10; i += 1) await act(() => vi.advanceTimersByTimeAsync(0));
}

async function start() {
  render(<ChatWindow />);
  await settle();
}

function stored(patch: (s: AppSettings) => void = () => {}): AppSettings {
  const settings = structuredClone(DEFAULT_SETTINGS);
  patch(settings);
  backend.storeFile('settings.json').set('settings', settings);
  return settings;
}

const noticeKeys = () => getNotices().map((n) => n.key);

// The panels and the readers load lazily; their modules are transformed here rather than inside a test's time.
beforeAll(async () => {
  await Promise.all([
    import('../panels/SettingsPanel'),
    import('../panels/HistoryPanel'),
    import('../panels/OnboardingPanel'),
    import('../../ingestion/ingest'),
  ]);
});

beforeEach(() => {
  vi.useFakeTimers();
  backend = new FakeBackend();
  setHost(backend.host('chat-1'));
  resetStartupDataForTests();
  resetCapabilitiesForTests();
  resetSettingsStoreForTests();
  resetSettingsSessionForTests();
});

afterEach(() => {
  cleanup();
  resetNoticesForTests();
  setHost(null);
  setLanguage('en');
  vi.useRealTimers();
  root.removeAttribute('style');
  for (const key of Object.keys(root.dataset)) delete root.dataset[key];
});

describe('a chat window whose settings failed to load', () => {
  // [button, the notice it ends with, what goes wrong again, whether the load notice goes away]
  it.each([
    ['Retry', 'settings-load-success', () => {}, true],
    ['Retry', 'settings-load-retry-failed', () => backend.failStore('get', 'still gone', { times: 1 }), false],
    ['Restore', 'settings-restored', () => {}, true],
    ['Restore', 'settings-restore-failed', () => backend.failStore('set', 'read-only', { times: 1 }), false],
  ])('%s ends with the notice %s', async (button, notice, arrange, recovered) => {
    stored();
    backend.storeFile('settings.json').set('settings.backup', { version: 7, revision: 3, general: { soundVolume: 7 } });
    backend.failStore('get', 'disk gone', { times: 1 });
    await start();
    expect(screen.getByText(EN.settingsLoadFailed)).toBeTruthy();
    arrange();
    fireEvent.click(screen.getByRole('button', { name: button }));
    await settle();
    expect(noticeKeys().includes('settings-load-failed')).toBe(!recovered);
    expect(noticeKeys()).toContain(notice);
  });

  it('saves and broadcasts the restored backup with its next revision', async () => {
    stored();
    backend.storeFile('settings.json').set('settings.backup', { version: 7, revision: 3, general: { soundVolume: 7 } });
    backend.failStore('get', 'disk gone', { times: 1 });
    await start();
    fireEvent.click(screen.getByRole('button', { name: 'Restore' }));
    await settle();
    const [broadcast] = backend.callsOf('emit_settings_changed');
    expect(broadcast!.args.payload).toMatchObject({ revision: 4, general: { soundVolume: 7 } });
    expect(backend.savedStores.get('settings.json')!.settings).toEqual(broadcast!.args.payload);
  });

  it('names its actions in the page language', async () => {
    backend.failStore('get', 'disk gone', { times: 1 });
    await start();
    await act(async () => backend.emitAll('settings-changed', { ...structuredClone(DEFAULT_SETTINGS), general: { ...DEFAULT_SETTINGS.general, language: 'de' } }));
    await settle();
    expect(screen.getByText(DE.settingsLoadFailed)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Wiederholen' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Wiederherstellen' })).toBeTruthy();
  });

  it('shows no such notice when the settings loaded', async () => {
    stored();
    await start();
    expect(noticeKeys()).toEqual([]);
  });
});

describe('the theme of a chat window', () => {
  it('follows the system colours and the settings while the window is open', async () => {
    stored((s) => void (s.general.accentSource = 'system'));
    backend.answer('get_system_colors', { accent: '#FFD700', colorPrevalence: false, appsUseLightTheme: true, highContrast: false });
    await start();
    expect(root.dataset.theme).toBe('light');
    expect(root.style.getPropertyValue('--pm-accent')).toBe(accentPalette('#FFD700', 'light').accent);

    await act(async () =>
      backend.emitAll('system-colors-changed', { accent: '#107C10', colorPrevalence: true, appsUseLightTheme: false, highContrast: true }),
    );
    expect([root.dataset.theme, root.dataset.highContrast]).toEqual(['dark', '1']);
    expect(root.style.getPropertyValue('--pm-accent')).toBe(accentPalette('#107C10', 'dark').accent);

    const next = stored((s) => {
      s.revision = 1;
      s.general.theme = 'light';
      s.general.accentSource = 'app';
      s.general.interfaceScale = 125;
    });
    await act(async () => backend.emitAll('settings-changed', next));
    expect([root.dataset.theme, root.style.fontSize]).toEqual(['light', '125%']);
    expect(root.style.getPropertyValue('--pm-accent')).toBe(accentPalette('#008AFE', 'light').accent);
  });
});

describe('the start step of a chat window', () => {
  const shown = () => backend.callsOf('show_chat_window').length;
  const composerItems = () => [...document.querySelectorAll('.composer .context-card')].map((c) => c.getAttribute('data-kind'));
  const ready = () => stored((s) => void (s.onboardingCompleted = true));
  // revealWindow waits two frames or 120 ms before it shows the window.
  const reveal = () => act(() => vi.advanceTimersByTimeAsync(150));

  it('shows a capture window empty when its outcome has not arrived after 10 s', async () => {
    ready();
    backend.answer('take_pending_startup', { kind: 'capture', sequence: 7 });
    await start();
    await act(() => vi.advanceTimersByTimeAsync(9_800));
    expect(shown()).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(200));
    await reveal();
    expect(shown()).toBe(1);
    expect(backend.callsOf('take_capture_outcome').map((c) => c.args)).toEqual([{ sequence: 7 }]);
    expect(composerItems()).toEqual([]);
  });

  it('takes the outcome when the event for its own sequence arrives, not for another', async () => {
    ready();
    backend.answer('take_pending_startup', { kind: 'capture', sequence: 7 });
    let stored: unknown = null;
    backend.answer('take_capture_outcome', ({ args }: { args: { sequence: number } }) => (args.sequence === 7 ? stored : null));
    await start();
    stored = { kind: 'text', text: 'Markierter Text' };
    await act(async () => backend.emitTo('chat-1', 'capture-outcome-ready', 8));
    await settle();
    expect(backend.callsOf('take_capture_outcome')).toHaveLength(1);
    await act(async () => backend.emitTo('chat-1', 'capture-outcome-ready', 7));
    await reveal();
    expect(backend.callsOf('take_capture_outcome')).toHaveLength(2);
    expect(shown()).toBe(1);
    expect(screen.getByText('Markierter Text')).toBeTruthy();
    expect(screen.getByText(EN.contextSelection)).toBeTruthy();
  });

  // [outcome, attached kinds, shown, notice]
  it.each([
    [{ kind: 'text', text: ' 123e4567-e89b-12d3-a456-426614174000 ' }, [], 1, null],
    [{ kind: 'text', text: 'not a 123e4567-e89b-12d3-a456-426614174000' }, ['text'], 1, null],
    [{ kind: 'reveal' }, [], 1, null],
    [{ kind: 'error' }, [], 1, 'context-capture-failed'],
    [{ kind: 'targetBlocked', issue: 'elevated', fallbackStarted: false }, [], 1, 'context-target-blocked'],
    [{ kind: 'targetBlocked', issue: 'elevated', fallbackStarted: true }, [], 0, 'context-target-blocked'],
    [{ kind: 'targetBlocked', issue: 'elevated', fallback_started: true }, [], 0, 'context-target-blocked'],
    [{ kind: 'overlayStarted' }, [], 0, null],
  ])('the outcome %j attaches %j and shows the window %s time(s)', async (outcome, kinds, times, notice) => {
    ready();
    backend.answer('take_pending_startup', { kind: 'capture', sequence: 3 });
    backend.answer('take_capture_outcome', outcome);
    await start();
    await reveal();
    expect(composerItems()).toEqual(kinds);
    expect(shown()).toBe(times);
    if (notice) expect(noticeKeys()).toContain(notice);
  });

  it('attaches a retention text from the clipboard and shows the window once', async () => {
    ready();
    backend.answer('take_pending_startup', { kind: 'retention', text: 'Aus der Zwischenablage' });
    await start();
    await reveal();
    expect(shown()).toBe(1);
    expect(screen.getByText('Aus der Zwischenablage')).toBeTruthy();
    expect(screen.getByText('Clipboard')).toBeTruthy();
  });

  // [start kind, claim status, shows the window, notices, discards the window]
  it.each([
    ['restore', 'claimed', 0, ['chat-restored'], 0],
    ['restore', 'missing', 0, ['history-open-failed'], 0],
  ] as const)('a %s start whose claim is %s opens the stored chat, shows the window %s time(s)', async (kind, claim, times, notices, discarded) => {
    stored((s) => Object.assign(s, { onboardingCompleted: true, readyNoticeShown: true }));
    const history = new FakeSessionHistory(backend, seedHistory(3, new Date()));
    history.claimStatus = claim;
    backend.answer('take_pending_startup', { kind, sessionId: 'session-00002' });
    await start();
    await reveal();
    expect(backend.callsOf('claim_session').map((c) => c.args.sessionId)).toEqual(['session-00002']);
    expect(shown()).toBe(times);
    expect(backend.callsOf('discard_chat_window')).toHaveLength(discarded);
    expect(noticeKeys()).toEqual(notices);
    // The message list loads lazily, outside the fake clock.
    const asked = () => document.querySelector('.user-bubble')?.textContent?.trim() ?? null;
    if (claim === 'claimed') {
      await vi.waitFor(async () => {
        await settle();
        expect(asked()).toBe('Question about release plan number 2');
      });
    } else {
      expect(asked()).toBeNull();
    }
  });

  it('opens the onboarding in a window whose settings say it is not completed', async () => {
    stored();
    await start();
    await reveal();
    expect(shown()).toBe(1);
    expect(screen.getByRole('dialog', { name: EN.onboardingAriaLabel })).toBeTruthy();
  });
});

// What the web view gives a paste of files copied in a file manager: their names' type, nothing to read.
const uriListPaste = { files: [], items: [{ kind: 'string', type: 'text/uri-list' }], types: ['text/uri-list'], getData: () => '' };
const emptyPaste = { files: [], items: [], types: [], getData: () => '' };

describe('files, pastes and screenshots reaching the composer', () => {
  const ticketed = (path: string) => {
    const name = path.split(/[\\/]/).pop()!; // both separators, as the back-end names a file
    const body = new TextEncoder().encode(`Inhalt von ${name}`);
    const header = new TextEncoder().encode(JSON.stringify({ mime: 'text/plain', size: body.length, name }));
    const out = new Uint8Array(4 + header.length + body.length);
    new DataView(out.buffer).setUint32(0, header.length, true);
    out.set(header, 4);
    out.set(body, 4 + header.length);
    return out;
  };

  beforeEach(() => {
    stored((s) => {
      s.onboardingCompleted = true;
      s.readyNoticeShown = true;
      s.advanced.maxFilesPerMessage = 10;
      s.advanced.pasteThreshold = 2000;
    });
    backend.answer('read_ticketed', ({ args }: { args: { path: string } }) => ticketed(args.path));
  });

  it('reads only the first 10 of 120 files dropped from the system, with a busy card each meanwhile', async () => {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    backend.answer('read_ticketed', async ({ args }: { args: { path: string } }) => {
      await held;
      return ticketed(args.path);
    });
    await start();
    const paths = Array.from({ length: 120 }, (_, i) => `C:\\Daten\\datei-${i + 1}.txt`);
    await act(async () => backend.emitTo('chat-1', 'native-drop', { type: 'enter', paths }));
    expect(document.querySelector('[data-view="chat"]')!.getAttribute('data-native-drop')).toBe('true');
    await act(async () => backend.emitTo('chat-1', 'native-drop', { type: 'drop', paths, ticket: 'ticket-1' }));
    expect(document.querySelector('[data-view="chat"]')!.getAttribute('data-native-drop')).toBeNull();
    const busy = [...document.querySelectorAll('[data-busy-id]')].map((c) => c.getAttribute('data-busy-id'));
    expect(busy).toEqual(Array.from({ length: 10 }, (_, i) => `ctx-app-${i + 1}`));
    release();
    // Hashing the files runs outside the fake clock.
    const cards = () => [...document.querySelectorAll('.composer .context-card[data-kind="file"] .card-name')].map((c) => c.textContent);
    await vi.waitFor(async () => {
      await settle();
      expect(cards()).toHaveLength(10);
    });
    expect(backend.callsOf('read_ticketed').map((c) => c.args.path)).toEqual(paths.slice(0, 10));
    expect(cards()).toEqual(paths.slice(0, 10).map((p) => p.split('\\').pop()));
    expect(document.querySelectorAll('[data-busy-id]')).toHaveLength(0);
  });

  describe('a file that is not taken says why, in the same words whichever way it came', () => {
    const MIB = 1024 * 1024;
    // A file as the user chose it: its size, and the failure its reading meets.
    interface Chosen {
      name: string;
      size: number;
      fails?: string;
    }
    const bytesOf = (file: Chosen) => (file.name.endsWith('.exe') ? new Uint8Array([0x4d, 0x5a, 0x90, 0]) : new TextEncoder().encode(`Inhalt von ${file.name}`));
    const asPath = (file: Chosen) => `C:\\Daten\\${file.name}`;

    // Files by path reach the back-end's reader; files by content are the page's own.
    const byPath = (chosen: Chosen[]) =>
      backend.answer('read_ticketed', ({ args }: { args: { path: string } }) => {
        const file = chosen.find((f) => asPath(f) === args.path)!;
        if (file.fails) throw new Error(file.fails);
        const body = bytesOf(file);
        const header = new TextEncoder().encode(JSON.stringify({ mime: 'application/octet-stream', size: file.size, name: file.name }));
        const out = new Uint8Array(4 + header.length + body.length);
        new DataView(out.buffer).setUint32(0, header.length, true);
        out.set(header, 4);
        out.set(body, 4 + header.length);
        return out;
      });
    const asFiles = (chosen: Chosen[]) =>
      chosen.map((file) => ({
        name: file.name,
        size: file.size,
        type: '',
        arrayBuffer: () => (file.fails ? Promise.reject(new Error(file.fails)) : Promise.resolve(bytesOf(file).buffer)),
      }));
    const ticketed = (chosen: Chosen[]) => ({ paths: chosen.map(asPath), ticket: 'ticket-1' });

    // [way, how the chosen files reach the window]
    const WAYS: [string, (chosen: Chosen[]) => Promise<void>][] = [
      [
        'the Attach dialog',
        async (chosen) => {
          byPath(chosen).answer('pick_files', ticketed(chosen));
          await start();
          fireEvent.click(screen.getByRole('button', { name: EN.attachFile }));
        },
      ],
      [
        'a drop from the system',
        async (chosen) => {
          byPath(chosen);
          await start();
          await act(async () => backend.emitTo('chat-1', 'native-drop', { type: 'drop', ...ticketed(chosen) }));
        },
      ],
      [
        'files selected in Explorer',
        async (chosen) => {
          byPath(chosen).answer('detect_context', { kind: 'files', ...ticketed(chosen) });
          window.history.replaceState(null, '', '/?capture=1');
          onTestFinished(() => window.history.replaceState(null, '', '/'));
          await start();
        },
      ],
      [
        'the capture of a shortcut or of a second start',
        async (chosen) => {
          byPath(chosen).answer('take_pending_startup', { kind: 'capture', sequence: 4 }).answer('take_capture_outcome', { kind: 'files', ...ticketed(chosen) });
          await start();
        },
      ],
      [
        'a paste',
        async (chosen) => {
          await start();
          fireEvent.paste(screen.getByRole('textbox', { name: EN.askQuestion }), { clipboardData: { files: asFiles(chosen), items: [], getData: () => '' } });
        },
      ],
      [
        'a paste of files copied in a file manager',
        async (chosen) => {
          byPath(chosen).answer('read_clipboard_files', ticketed(chosen));
          await start();
          fireEvent.paste(screen.getByRole('textbox', { name: EN.askQuestion }), { clipboardData: uriListPaste });
        },
      ],
      [
        'a drop on the composer',
        async (chosen) => {
          await start();
          fireEvent.drop(document.querySelector('.composer')!, { dataTransfer: { files: asFiles(chosen), types: ['Files'] } });
        },
      ],
    ];

    // [refusal, the chosen files (the limits: 1 MB, 2 files), what tells it: a notice's text or a card]
    const REFUSALS: [string, Chosen[], { notice: string } | { card: string }][] = [
      ['over the size limit', [{ name: 'gross.pdf', size: 2 * MIB }], { notice: EN.fileTooLarge(2, 1) }],
      // The back-end reads no file over 64 MiB at all.
      ['over the reader\'s own limit', [{ name: 'riesig.iso.txt', size: 100 * MIB, fails: 'File is too large (100 MiB). Maximum supported size is 64 MiB.' }], { notice: EN.fileTooLarge(100, 1) }],
      ['of a refused kind', [{ name: 'setup.exe', size: 4 }], { card: `setup.exe: ${EN.unsupportedBinary('exe')}` }],
      ['that cannot be read', [{ name: 'weg.txt', size: 10, fails: 'disk gone' }], { card: `weg.txt: ${EN.fileReadFailed('weg.txt', 'disk gone')}` }],
      ['past the attachment limit', ['a.txt', 'b.txt', 'c.txt'].map((name) => ({ name, size: 20 })), { notice: EN.attachmentLimitReached(2) }],
    ];

    beforeEach(() => {
      stored((s) => {
        s.onboardingCompleted = true;
        s.readyNoticeShown = true;
        s.advanced.maxFilesPerMessage = 2;
        s.advanced.maxFileSizeMb = 1;
      });
    });

    it.each(WAYS.flatMap(([way, reach]) => REFUSALS.map(([refusal, chosen, told]) => [way, refusal, reach, chosen, told] as const)))(
      '%s, a file %s',
      async (_way, _refusal, reach, chosen, told) => {
        await reach(chosen);
        const cards = () => [...document.querySelectorAll('.composer .context-card[data-kind="rejected"] .card-name')].map((c) => c.textContent);
        const notices = () => getNotices().map((n) => n.text);
        // Hashing the files runs outside the fake clock.
        await vi.waitFor(async () => {
          await settle();
          expect(document.querySelectorAll('[data-busy-id]')).toHaveLength(0);
          if ('notice' in told) expect(notices()).toContain(told.notice);
          else expect(cards()).toContain(told.card);
        }, 10_000);
        if ('notice' in told) expect(cards()).toEqual([]);
        else expect(notices()).toEqual([]);
      },
    );
  });

  // [characters, becomes an attachment]
  it.each([
    [2000, false],
    [2001, true],
  ])('pasting %s characters with the threshold 2,000 attaches them: %s', async (length, attached) => {
    await start();
    const input = screen.getByRole('textbox', { name: EN.askQuestion });
    const text = 'a'.repeat(length);
    const notPrevented = fireEvent.paste(input, { clipboardData: { files: [], items: [], getData: () => `  ${text}\n` } });
    await settle();
    expect(notPrevented).toBe(!attached);
    expect(document.querySelectorAll('.composer .context-card[data-kind="text"]')).toHaveLength(attached ? 1 : 0);
    if (attached) expect(screen.getByText('Clipboard')).toBeTruthy();
  });

  // [what is on the clipboard, what the back-end gives for it, the command asked, the card attached or null for the notice]
  it.each<[string, object, () => void, string, string | null]>([
    ['files copied in a file manager', uriListPaste, () => backend.answer('read_clipboard_files', { paths: ['C:\\Daten\\notiz.txt'], ticket: 't' }), 'read_clipboard_files', 'notiz.txt'],
    ['files of which none is local', uriListPaste, () => backend.answer('read_clipboard_files', null), 'read_clipboard_files', null],
    ['files the clipboard will not give', uriListPaste, () => backend.fail('read_clipboard_files', 'no clipboard'), 'read_clipboard_files', null],
    // Copied in a file manager that names them in a form the web view does not pass on.
    ['files the web view does not name', emptyPaste, () => backend.answer('read_clipboard_files', { paths: ['/home/u/notiz.txt'], ticket: 't' }), 'read_clipboard_files', 'notiz.txt'],
    ['nothing', emptyPaste, () => backend.answer('read_clipboard_image', null), 'read_clipboard_image', null],
    ['an image the back-end cannot read', emptyPaste, () => backend.fail('read_clipboard_image', 'locked'), 'read_clipboard_image', null],
  ])('a paste of %s attaches what it can and otherwise says so', async (_what, clipboardData, arrange, command, card) => {
    arrange();
    await start();
    // A busy card that flashes for what turns out to be nothing tells the user nothing.
    const busyNames: string[] = [];
    const watch = new MutationObserver(() => {
      for (const c of document.querySelectorAll('[data-busy-id] .card-name')) if (!busyNames.includes(c.textContent!)) busyNames.push(c.textContent!);
    });
    watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    onTestFinished(() => watch.disconnect());
    const notPrevented = fireEvent.paste(screen.getByRole('textbox', { name: EN.askQuestion }), { clipboardData });
    await vi.waitFor(async () => {
      await settle();
      expect(document.querySelectorAll('[data-busy-id]')).toHaveLength(0);
      expect(document.querySelectorAll('.composer .context-card')).toHaveLength(card ? 1 : 0);
      expect(getNotices().map((n) => n.text)).toEqual(card ? [] : [EN.clipboardNothingReadable]);
    }, 10_000);
    expect(backend.callsOf(command)).toHaveLength(1);
    if (card) expect(document.querySelector('.composer .context-card .card-name')!.textContent).toBe(card);
    if (!card) expect(busyNames).toEqual([]);
    expect(notPrevented).toBe(clipboardData === emptyPaste);
  });

  it('fetches each system screenshot once, also the one that finished before the page listened', async () => {
    backend.answer('peek_system_screenshot', 5);
    backend.answer('take_system_screenshot', new Uint8Array([137, 80, 78, 71]));
    await start();
    await act(async () => backend.emitTo('chat-1', 'screenshot-region-selected', { requestId: 5 }));
    await act(async () => backend.emitTo('chat-1', 'screenshot-region-selected', { requestId: 6 }));
    await settle();
    expect(backend.callsOf('take_system_screenshot').map((c) => c.args.requestId)).toEqual([5, 6]);
  });

  it('gives the window up when the selection was cancelled: focus back first, then discard', async () => {
    await start();
    await act(async () => backend.emitTo('chat-1', 'screenshot-region-selected', null));
    await settle();
    const order = backend.calls.map((c) => c.command).filter((c) => c === 'restore_focus' || c === 'discard_chat_window');
    expect(order).toEqual(['restore_focus', 'discard_chat_window']);
  });
});

describe('the window frame', () => {
  beforeEach(() => void stored((s) => void (s.onboardingCompleted = true)));

  it('starts moving the window from a non-interactive place and resizing from an edge, not from a button', async () => {
    await start();
    fireEvent.mouseDown(document.querySelector('.empty-state')!, { button: 0 });
    fireEvent.mouseDown(screen.getByRole('button', { name: EN.settings }), { button: 0 });
    fireEvent.mouseDown(document.querySelector('[data-edge="SouthEast"]')!, { button: 0 });
    fireEvent.mouseDown(document.querySelector('.empty-state')!, { button: 2 });
    await settle();
    expect(backend.windowOps.map((o) => [o.op, o.arg])).toEqual([
      ['startDragging', undefined],
      ['startResizeDragging', 'SouthEast'],
    ]);
    expect(document.querySelectorAll('.resize-handle')).toHaveLength(8);
  });

  it('has no handles, title or window buttons and starts no drags with native decorations', async () => {
    backend.answer('platform_capabilities', { clipboardWriteOwner: 'webview', nativeWindowDecorations: true });
    await start();
    fireEvent.mouseDown(document.querySelector('.empty-state')!, { button: 0 });
    await settle();
    expect(backend.windowOps).toEqual([]);
    expect(document.querySelectorAll('.resize-handle, .title-name')).toHaveLength(0);
    expect(screen.queryByRole('button', { name: EN.minimize })).toBeNull();
  });

  it('shows the beta chip for a beta version', async () => {
    backend.answer('app_metadata', { version: '2.2.0-beta.1' });
    await start();
    expect(screen.getByTitle('Beta-Version').textContent).toBe('Beta');
  });

  it('hides itself on Escape and sends typed keys from outside any field to the composer', async () => {
    await start();
    fireEvent.keyDown(document.body, { key: 'H' });
    fireEvent.keyDown(document.body, { key: 'i' });
    fireEvent.keyDown(document.body, { key: 'x', ctrlKey: true });
    expect((screen.getByRole('textbox', { name: EN.askQuestion }) as HTMLTextAreaElement).value).toBe('Hi');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await settle();
    expect(backend.callsOf('hide_chat_window')).toHaveLength(1);
  });

  it('saves a change whose write failed before it hides', async () => {
    // The ready tip marks itself shown: that change is the one whose write fails.
    stored((s) => Object.assign(s, { onboardingCompleted: true }));
    backend.failStore('save', 'disk full', { times: 1 });
    await start();
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(noticeKeys()).toContain('settings-save-failed');
    expect(backend.callsOf('emit_settings_changed')).toHaveLength(0);

    fireEvent.keyDown(document.body, { key: 'Escape' });
    await settle();
    const commands = backend.calls.map((c) => c.command);
    expect(commands.filter((c) => c === 'emit_settings_changed' || c === 'hide_chat_window')).toEqual(['emit_settings_changed', 'hide_chat_window']);
    expect(noticeKeys()).not.toContain('settings-save-failed');
  });

  it('pushes the window settings and lowers a file limit above the unknown service maximum', async () => {
    stored((s) => {
      s.onboardingCompleted = true;
      s.general.alwaysOnTop = true;
      s.advanced.maxFileSizeMb = 50;
    });
    await start();
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(backend.callsOf('set_always_on_top').at(-1)!.args).toEqual({ value: true });
    expect(backend.callsOf('apply_chat_window_settings').length).toBeGreaterThan(0);
    expect(backend.callsOf('diagnostics_set_endpoint')[0]!.args.endpoint).toBe('https://api.ruvadi.app/v1/diagnostics');
    expect((backend.savedStores.get('settings.json')!.settings as AppSettings).advanced.maxFileSizeMb).toBe(25);
  });
});

describe('the composer input', () => {
  beforeEach(() => void stored((s) => void (s.onboardingCompleted = true)));

  // Reading a size forces a layout before the window's first paint; an empty input has its
  // one-line height from its style alone.
  it('reads no layout while empty, grows with its text up to half the window, and shrinks when emptied', async () => {
    let contentHeight = 24;
    const reads = vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(() => contentHeight);
    await start();
    const input = screen.getByRole('textbox', { name: EN.askQuestion }) as HTMLTextAreaElement;
    expect(reads).not.toHaveBeenCalled();
    expect(input.style.height).toBe('');

    contentHeight = 5000;
    fireEvent.change(input, { target: { value: 'many\nlines' } });
    expect(input.style.height).toBe(`${Math.floor(window.innerHeight / 2)}px`);
    expect(input.style.overflowY).toBe('auto');

    fireEvent.change(input, { target: { value: '' } });
    expect(input.style.height).toBe('');
    expect(input.style.overflowY).toBe('hidden');
  });
});

describe('the history panel of a chat window', () => {
  const historyPanel = () => document.querySelector('[data-panel="history"]');
  const settingsPanel = () => document.querySelector('[data-panel="settings"]');
  const click = async (name: string) => {
    fireEvent.click(screen.getByRole('button', { name }));
    await settle();
  };

  it('toggles with History, closes the settings panel, and starts no window drag from inside', async () => {
    stored((s) => Object.assign(s, { onboardingCompleted: true, readyNoticeShown: true }));
    await start();
    await click(EN.settings);
    expect(settingsPanel()).toBeTruthy();
    await click(EN.history);
    expect([Boolean(historyPanel()), Boolean(settingsPanel())]).toEqual([true, false]);
    await click(EN.history);
    expect(historyPanel()).toBeNull();
    await click(EN.history);
    fireEvent.mouseDown(historyPanel()!.querySelector('.history-list')!, { button: 0 });
    expect(backend.windowOps.filter((op) => op.op === 'startDragging')).toEqual([]);
  });

  const historyRow = (id: string) => document.querySelector(`.history-row[data-session-id="${id}"]`)!;
  const openFromHistory = async (id: string) => {
    await click(EN.history);
    fireEvent.click(historyRow(id));
    await settle();
  };
  // In the open History: the row's menu, Delete, and its confirmation.
  const deleteFromHistory = async (id: string) => {
    fireEvent.contextMenu(historyRow(id), { clientX: 40, clientY: 60 });
    fireEvent.click(screen.getByRole('menuitem', { name: EN.historyDelete }));
    fireEvent.click(screen.getByRole('menuitem', { name: EN.historyDeleteConfirm }));
    await settle();
  };


  // [claim status, or a failing claim; whether the panel stays open; the notice]
  it.each([
    ['claimed', false, []],
    ['foreign', false, []],
    ['stale', true, []],
    ['missing', true, ['history-open-failed']],
    [new Error('claim failed'), true, ['history-open-failed']],
  ] as const)('a claim answered %s leaves the panel open: %s', async (claim, staysOpen, notices) => {
    stored((s) => Object.assign(s, { onboardingCompleted: true, readyNoticeShown: true }));
    const history = new FakeSessionHistory(backend, seedHistory(3, new Date()));
    if (claim instanceof Error) backend.fail('claim_session', claim.message);
    else history.claimStatus = claim;
    await start();
    await openFromHistory('session-00002');
    expect(Boolean(historyPanel())).toBe(staysOpen);
    expect(noticeKeys()).toEqual(notices);
    expect(backend.callsOf('load_session')).toHaveLength(claim === 'claimed' ? 1 : 0);
    // The opened chat has messages: New chat is no longer disabled.
    expect((screen.getByRole('button', { name: EN.historyNewChat }) as HTMLButtonElement).disabled).toBe(claim !== 'claimed');
  });

  // [how the session is deleted, whether it is the one the window shows]
  it.each<[string, (id: string) => Promise<void>, boolean]>([
    ["the shown session, in this window's history", async (id) => {
      await click(EN.history);
      await deleteFromHistory(id);
      // It stays with the conversation: behind the panel it is not shown and its time stands.
      expect(noticeKeys()).toEqual(['chat-session-deleted']);
      expect(document.querySelector('[data-notice]')).toBeNull();
      expect(getDismissAt('chat-session-deleted')).toBeNull();
      await click(EN.historyBack);
    }, true],
    ['the shown session, by another window', async (id) => void (await act(() => backend.dispatch('chat-2', 'delete_session', { id }))), true],
    ['another session, by another window', async () => void (await act(() => backend.dispatch('chat-2', 'delete_session', { id: 'session-00003' }))), false],
  ])('%s deleted: only a window that shows it becomes a new empty chat, with a notice', async (_how, remove, shown) => {
    stored((s) => Object.assign(s, { onboardingCompleted: true, readyNoticeShown: true }));
    new FakeSessionHistory(backend, seedHistory(3, new Date()));
    await start();
    await openFromHistory('session-00002');
    const newChat = () => (screen.getByRole('button', { name: EN.historyNewChat }) as HTMLButtonElement).disabled ? 'empty' : 'chat';
    expect(newChat()).toBe('chat');
    await remove('session-00002');
    await settle();
    expect(historyPanel()).toBeNull();
    expect(noticeKeys()).toEqual(shown ? ['chat-session-deleted'] : []);
    expect(newChat()).toBe(shown ? 'empty' : 'chat');
    if (shown) expect(getNotices()[0]!.text).toBe(EN.chatSessionDeleted);
  });

  const composerInput = () => screen.getByRole('textbox', { name: EN.askQuestion });

  // [how the conversation comes back into the new chat]
  it.each<[string, () => Promise<void>]>([
    ['a question sent with Enter', async () => {
      fireEvent.change(composerInput(), { target: { value: 'Und jetzt?' } });
      fireEvent.keyDown(composerInput(), { key: 'Enter' });
    }],
    ['a question sent with the send button', async () => {
      fireEvent.change(composerInput(), { target: { value: 'Und jetzt?' } });
      fireEvent.click(screen.getByRole('button', { name: EN.send }));
    }],
    ['a chip run on typed text', async () => {
      fireEvent.change(composerInput(), { target: { value: 'Und jetzt?' } });
      fireEvent.click(screen.getByRole('button', { name: EN.chipSummarize }));
    }],
    ['another chat opened from History', async () => {
      await click(EN.history);
      fireEvent.click(historyRow('session-00001'));
    }],
  ])('the deleted-chat notice goes with %s', async (_how, bringBack) => {
    stored((s) => {
      Object.assign(s, { onboardingCompleted: true, readyNoticeShown: true, modelSource: 'byok' });
      s.providers = [{ id: 'p1', preset: 'custom', name: 'Mine', baseUrl: 'http://localhost:8080/v1', enabled: true, keyPresent: true, cachedModels: [] }];
      s.modelSlots.quick = { id: 'quick', provider: 'p1', model: 'm', reasoningEffort: 'low' };
    });
    new FakeSessionHistory(backend, seedHistory(3, new Date()));
    await start();
    await openFromHistory('session-00002');
    await act(() => backend.dispatch('chat-2', 'delete_session', { id: 'session-00002' }));
    await settle();
    expect(noticeKeys()).toEqual(['chat-session-deleted']);
    await bringBack();
    await settle();
    // The chat has a conversation again: New chat is no longer disabled.
    expect((screen.getByRole('button', { name: EN.historyNewChat }) as HTMLButtonElement).disabled).toBe(false);
    expect(noticeKeys()).not.toContain('chat-session-deleted');
  });

  it('says nothing of a deleted chat when the user opens another chat in the same History', async () => {
    stored((s) => Object.assign(s, { onboardingCompleted: true, readyNoticeShown: true }));
    new FakeSessionHistory(backend, seedHistory(3, new Date()));
    await start();
    await openFromHistory('session-00002');
    await click(EN.history);
    await deleteFromHistory('session-00002');
    fireEvent.click(historyRow('session-00001'));
    await settle();
    expect(historyPanel()).toBeNull();
    expect(noticeKeys()).toEqual([]);
  });
});

describe('a view that fails to render', () => {
  // A stored question whose quoted text was kept under another name than this version reads.
  const unreadableQuote = JSON.stringify([{ id: 'ctx-1', kind: 'text', source: 'Selection', content: 'quoted' }]);

  it('gives way to a notice while the title bar and the composer stay, and goes to the diagnostics log', async () => {
    // The interface library reports the caught error on the console too.
    const reported = vi.spyOn(console, 'error').mockImplementation(() => {});
    onTestFinished(() => reported.mockRestore());
    stored((s) => Object.assign(s, { onboardingCompleted: true, readyNoticeShown: true }));
    const history = new FakeSessionHistory(backend, seedHistory(2, new Date()));
    history.sessions[1]!.messages[0]!.contextJson = unreadableQuote;
    await start();
    const composer = screen.getByRole('textbox', { name: EN.askQuestion }) as HTMLTextAreaElement;
    fireEvent.change(composer, { target: { value: 'still typing' } });
    fireEvent.click(screen.getByRole('button', { name: EN.history }));
    await settle();
    fireEvent.click(document.querySelector('.history-row[data-session-id="session-00002"]')!);
    // The message list loads lazily, outside the fake clock.
    await vi.waitFor(async () => {
      await settle();
      expect(screen.getByText(EN.viewFailed)).toBeTruthy();
    });
    // Only the question that could not be shown is replaced; its answer stands.
    expect(screen.getByText('Answer 2 on release plan.')).toBeTruthy();
    expect(document.querySelector('.title-bar')).toBeTruthy();
    expect(composer.isConnected && composer.value).toBe('still typing');
    fireEvent.change(composer, { target: { value: 'still typing, and more' } });
    expect(composer.value).toBe('still typing, and more');
    const logged = backend.callsOf('diagnostics_log_frontend').map((c) => c.args);
    expect(logged).toContainEqual({ source: 'error', message: expect.stringMatching(/^message could not be shown: TypeError: /) });

    setLanguage('de');
    await settle();
    expect(screen.getByText(DE.viewFailed)).toBeTruthy();
  });
});
