import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../fake/fakeBackend';
import { centredOn, geometryIsVisibleOn } from '../shell/placement';
import * as bridge from './index';

let backend: FakeBackend;

function use(label: string, geometry = {}) {
  bridge.setHost(backend.host(label, geometry));
}

beforeEach(() => {
  backend = new FakeBackend();
  use('chat-1');
});

afterEach(() => bridge.setHost(null));

function fileAnswer(header: string, body: number[], claimedLength?: number): Uint8Array {
  const h = new TextEncoder().encode(header);
  const out = new Uint8Array(4 + h.length + body.length);
  new DataView(out.buffer).setUint32(0, claimedLength ?? h.length, true);
  out.set(h, 4);
  out.set(body, 4 + h.length);
  return out;
}

describe('file answers', () => {
  it('splits header and bytes without copying', async () => {
    const answer = fileAnswer('{"mime":"text/plain","size":3,"name":"a.txt"}', [97, 98, 99]);
    backend.answer('read_ticketed', answer);
    const file = await bridge.readTicketed('t'.repeat(32), 'C:\\a.txt');
    expect(file).toMatchObject({ mime: 'text/plain', size: 3, name: 'a.txt' });
    expect([...file.bytes]).toEqual([97, 98, 99]);
    expect(bridge.parseFileBytes(answer).bytes.buffer).toBe(answer.buffer);
  });

  it.each([
    ['a 3-byte answer', new Uint8Array([1, 0, 0]), 'Ungültige Dateiantwort.'],
    ['a header length of 1', fileAnswer('{', [1, 2]), 'Ungültiger Dateiheader.'],
    ['more header bytes than the answer holds', fileAnswer('{"a":1}', [], 8), 'Ungültiger Dateiheader.'],
  ])('rejects %s', (_name, answer, text) => {
    expect(() => bridge.parseFileBytes(answer)).toThrow(text);
  });

  it('accepts a header that ends exactly at the end of the answer', () => {
    expect(bridge.parseFileBytes(fileAnswer('{"name":"x"}', [])).bytes.length).toBe(0);
  });
});

describe('sessions', () => {
  it('sends an empty listSessions query as null with the default page', async () => {
    await bridge.listSessions({ query: '' });
    await bridge.listSessions({ query: 'rust', limit: 10, offset: 20 });
    expect(backend.callsOf('list_sessions').map((c) => c.args)).toEqual([
      { query: null, limit: 50, offset: 0 },
      { query: 'rust', limit: 10, offset: 20 },
    ]);
  });

  it('sends a claim order only with a sequence number', async () => {
    await bridge.persistSessionTurn({ sessionId: 's' });
    await bridge.persistSessionTurn({ sessionId: 's' }, 7);
    await bridge.persistSessionTurn({ sessionId: 's' }, 0);
    const orders = backend.callsOf('persist_session_turn').map((c) => c.args.order);
    expect(orders).toEqual([null, { page: bridge.PAGE_LOAD_ID, seq: 7 }, { page: bridge.PAGE_LOAD_ID, seq: 0 }]);
  });

  it('gives every page load its own identifier', async () => {
    const { vi } = await import('vitest');
    vi.resetModules();
    const other = await import('./index');
    expect(other.PAGE_LOAD_ID).not.toBe(bridge.PAGE_LOAD_ID);
    expect(bridge.PAGE_LOAD_ID).toMatch(/^[0-9a-z]+-[0-9a-z]+$/);
  });
});

describe('image bytes', () => {
  it.each([
    [100.7, '256'],
    [2048.9, '2048'],
    [256, '256'],
    [1568, '1568'],
  ])('maxEdge %s is sent as x-max-edge %s with a copy of the bytes', async (maxEdge, header) => {
    const bytes = new Uint8Array([1, 2, 3]);
    await bridge.decodeImageBytes(bytes, maxEdge);
    const [call] = backend.callsOf('decode_image_bytes');
    expect(call!.headers).toEqual({ 'x-max-edge': header });
    expect([...call!.body!]).toEqual([1, 2, 3]);
  });
});

describe('window commands', () => {
  it.each([
    ['main', 'hide_chat_window'],
    ['chat-3', 'discard_chat_window'],
  ])('discardWindow in %s calls %s', async (label, command) => {
    use(label);
    await bridge.discardWindow();
    expect(backend.calls.map((c) => c.command)).toEqual([command]);
  });

  it('knows the controller window by its label', () => {
    use('main');
    expect(bridge.isControllerWindow()).toBe(true);
    use('chat-1');
    expect(bridge.isControllerWindow()).toBe(false);
  });
});

describe('keeping a window on screen', () => {
  const monitors = [
    { name: 'left', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1, workArea: { x: 0, y: 0, width: 1920, height: 1040 } },
    { name: 'right', x: 1920, y: 0, width: 2560, height: 1440, scaleFactor: 1.5, workArea: { x: 1920, y: 0, width: 2560, height: 1400 } },
  ];

  beforeEach(() => {
    backend.monitors = monitors;
    backend.cursor = { x: 2000, y: 50 };
  });

  it('leaves a window whose left edge is 80 px left of a monitor', async () => {
    use('chat-1', { x: -80, y: 10, width: 420, height: 640 });
    await bridge.ensureWindowOnScreen();
    expect(backend.geometry('chat-1')).toMatchObject({ x: -80, y: 10 });
  });

  it('moves a window 81 px left of every monitor to the monitor under the cursor', async () => {
    use('chat-1', { x: -81, y: 10, width: 420, height: 640 });
    await bridge.ensureWindowOnScreen();
    expect(backend.geometry('chat-1')).toMatchObject({ x: 1920 + 1070, y: 400 });
  });

  it('treats the top edge with a 40 px allowance and the far edges as exclusive', () => {
    const w = { width: 420, height: 640 };
    expect(geometryIsVisibleOn({ x: 10, y: -40, ...w }, [monitors[0]!])).toBe(true);
    expect(geometryIsVisibleOn({ x: 10, y: -41, ...w }, [monitors[0]!])).toBe(false);
    expect(geometryIsVisibleOn({ x: 1920, y: 0, ...w }, [monitors[0]!])).toBe(false);
    expect(geometryIsVisibleOn({ x: 10, y: 1080, ...w }, [monitors[0]!])).toBe(false);
  });

  it('does nothing for windows that are not chat windows, and swallows failures', async () => {
    use('main', { x: -5000, y: -5000 });
    await bridge.ensureWindowOnScreen();
    expect(backend.geometry('main')).toMatchObject({ x: -5000, y: -5000 });
    use('chat-2', { x: -5000, y: 0 });
    backend.cursor = { x: -9999, y: -9999 }; // no monitor under the cursor
    await expect(bridge.ensureWindowOnScreen()).resolves.toBeUndefined();
    expect(backend.geometry('chat-2')).toMatchObject({ x: -5000 });
  });

  it('clamps a window larger than its monitor to the monitor origin', () => {
    expect(centredOn({ x: 100, y: 50, width: 300, height: 200 }, { width: 420, height: 640 })).toEqual({ x: 100, y: 50 });
  });

  it('reveals a window centred on the cursor monitor, then shows it', async () => {
    use('chat-1', { x: 0, y: 0, width: 400, height: 600 });
    await bridge.revealWindow();
    expect(backend.geometry('chat-1')).toMatchObject({ x: 1920 + 1080, y: 420 });
    expect(backend.calls.map((c) => c.command)).toEqual(['show_chat_window']);
  });

  describe('the frame wait before showing', () => {
    let frames: FrameRequestCallback[];
    let visibility: DocumentVisibilityState;
    beforeEach(() => {
      frames = [];
      visibility = 'visible';
      vi.useFakeTimers();
      vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
      vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    });
    afterEach(() => {
      vi.useRealTimers();
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    });

    const shown = () => backend.callsOf('show_chat_window').length > 0;
    const runFrames = async (count: number) => {
      for (let i = 0; i < count; i += 1) {
        frames.splice(0).forEach((cb) => cb(performance.now()));
        await vi.advanceTimersByTimeAsync(0);
      }
    };

    // A hidden page renders no frame until its window is shown, so it waits for none.
    it.each([
      ['a hidden page', 'hidden', 0, 0, true],
      ['a visible page before its second frame', 'visible', 1, 119, false],
      ['a visible page after two frames', 'visible', 2, 0, true],
      ['a visible page that renders no frame, after 120 ms', 'visible', 0, 120, true],
    ] as const)('%s: shown %s', async (_name, state, frameCount, ms, expected) => {
      visibility = state;
      void bridge.revealWindow();
      await vi.advanceTimersByTimeAsync(0);
      await runFrames(frameCount);
      await vi.advanceTimersByTimeAsync(ms);
      expect(shown()).toBe(expected);
    });
  });
});

describe('clipboard route', () => {
  const caps = (owner: unknown) => ({ clipboardWriteOwner: owner });

  it('asks once per page and shares the pending lookup', async () => {
    backend.answer('platform_capabilities', caps('native'));
    await Promise.all([bridge.writeClipboardText('a'), bridge.writeClipboardText('b')]);
    await bridge.writeClipboardText('c');
    expect(backend.callsOf('platform_capabilities')).toHaveLength(1);
    expect(backend.callsOf('copy_text_native').map((c) => c.args.text)).toEqual(['a', 'b', 'c']);
  });

  it('forgets a failed lookup so the next write asks again', async () => {
    backend.answer('platform_capabilities', caps('clipboard'));
    await expect(bridge.writeClipboardText('a')).rejects.toThrow('Clipboard routing is unavailable.');
    backend.answer('platform_capabilities', caps('native'));
    await bridge.writeClipboardText('a');
    expect(backend.callsOf('platform_capabilities')).toHaveLength(2);
  });

  it('refuses a second write after a failed native insertion without touching the clipboard', async () => {
    backend.answer('platform_capabilities', caps('native'));
    await expect(bridge.copyAfterInsertFailure('x')).rejects.toThrow(
      'The native insertion failed; no second clipboard write was attempted.',
    );
    expect(backend.callsOf('copy_text_native')).toHaveLength(0);
  });

  it('writes through the webview clipboard on the webview route', async () => {
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t: string) => void written.push(t) } });
    backend.answer('platform_capabilities', caps('webview'));
    await bridge.copyAfterInsertFailure('y');
    expect(written).toEqual(['y']);
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: undefined });
    await expect(bridge.writeClipboardText('z')).rejects.toThrow('Clipboard access is unavailable.');
  });
});

describe('argument shapes', () => {
  it('sends aiGenerated only with HTML and the flag', async () => {
    await bridge.applyText('t');
    await bridge.applyText('t', '<b>t</b>');
    await bridge.applyText('t', null, true);
    await bridge.applyText('t', '<b>t</b>', true);
    expect(backend.callsOf('apply_text').map((c) => c.args)).toEqual([
      { text: 't', html: null },
      { text: 't', html: '<b>t</b>' },
      { text: 't', html: null },
      { text: 't', html: '<b>t</b>', aiGenerated: true },
    ]);
  });

  it('sends an absent detectContext object as {} and the auth session as compact JSON or ""', async () => {
    await bridge.detectContext();
    await bridge.setAuthSession({ email: 'a@b', sub: '1' });
    await bridge.setAuthSession(undefined);
    expect(backend.callsOf('detect_context')[0]!.args).toEqual({});
    expect(backend.callsOf('set_auth_session').map((c) => c.args.value)).toEqual(['{"email":"a@b","sub":"1"}', '']);
  });

  it('builds the shortcut registration from the settings', () => {
    const entry = (accelerator: string, enabled = true) => ({ accelerator, enabled });
    const args = bridge.registerHotkeysArgs({
      shortcuts: {
        context: entry('Alt++1'),
        focusLast: entry('Alt+Shift+1'),
        blank: entry('Alt+2', false),
        chips: { summarize: entry(' Alt+5 '), fix: entry('   '), improve: entry('Alt+3'), explain: entry('Alt+6', false) },
        captureScreenshot: false,
        useSelectedText: true,
        useExplorerFiles: false,
      },
      advanced: { screenshotMethod: 'overlay', fileSelectionMethod: 'clipboard', shortcutMethod: 'auto' },
    });
    expect(args).toEqual({
      // Registered without empty parts and blanks, which the back-end's registration refuses.
      captureAccelerator: 'Alt+1',
      resumeAccelerator: 'Alt+Shift+1',
      blankAccelerator: null,
      chips: [
        { id: 'improve', accelerator: 'Alt+3' },
        { id: 'summarize', accelerator: 'Alt+5' },
      ],
      captureScreenshot: false,
      screenshotMethod: 'overlay',
      fileSelectionMethod: 'clipboard',
      shortcutMethod: 'auto',
      useSelectedText: true,
      useExplorerFiles: false,
    });
  });
});

describe('events', () => {
  it('passes on only enter, drop and leave drops', async () => {
    const seen: string[] = [];
    await bridge.onNativeDragDrop((d) => seen.push(d.type));
    for (const type of ['enter', 'hover', 'drop', 'leave', 'cancel']) backend.emitTo('chat-1', 'native-drop', { type, paths: [] });
    backend.emitTo('chat-1', 'native-drop', null);
    expect(seen).toEqual(['enter', 'drop', 'leave']);
  });

  it('receives events to all windows and to its own window only, until unsubscribed', async () => {
    const seen: unknown[] = [];
    const off = await bridge.onCaptureOutcomeReady((n) => seen.push(n));
    backend.host('chat-2');
    backend.emitAll('capture-outcome-ready', 1);
    backend.emitTo('chat-2', 'capture-outcome-ready', 2);
    backend.emitTo('chat-1', 'capture-outcome-ready', 3);
    off();
    backend.emitAll('capture-outcome-ready', 4);
    expect(seen).toEqual([1, 3]);
  });

  it('broadcasts the factory reset to every window, the sender included', async () => {
    const seen: string[] = [];
    for (const label of ['main', 'chat-1', 'chat-2']) {
      use(label);
      await bridge.onFactoryReset(() => seen.push(label));
    }
    await bridge.broadcastFactoryReset();
    expect(seen.sort()).toEqual(['chat-1', 'chat-2', 'main']);
  });

  it('reports focus and blur of the calling window', async () => {
    const seen: boolean[] = [];
    await bridge.onWindowFocusChanged((f) => seen.push(f));
    backend.setFocus('chat-1', true);
    backend.setFocus('chat-1', false);
    expect(seen).toEqual([true, false]);
  });
});

describe('failures', () => {
  it('rejects with the back-end text unchanged', async () => {
    backend.fail('open_folder', 'Folder does not exist.');
    await expect(bridge.openFolder('C:\\nope')).rejects.toThrow(/^Folder does not exist\.$/);
  });

  it('rejects, rather than throws, where the page has no host', async () => {
    bridge.setHost(null);
    const pending = bridge.getSystemColors();
    await expect(pending).rejects.toThrow('The application host is not available.');
  });
});

describe('update check', () => {
  it('checks without a header when no token arrives within 5 s and reports running totals', async () => {
    const { vi } = await import('vitest');
    vi.useFakeTimers();
    try {
      bridge.setAccessTokenSource(() => new Promise(() => {}));
      backend.update = { version: '2.2.0', total: 30, chunks: [10, 20] };
      const pending = bridge.checkForAppUpdate();
      await vi.advanceTimersByTimeAsync(5000);
      const update = await pending;
      expect(backend.updateChecks).toEqual([{ label: 'chat-1', timeout: 5000, headers: {} }]);
      const events: unknown[] = [];
      await update!.downloadAndInstall((e) => events.push(e));
      expect(events).toEqual([
        { kind: 'started', total: 30 },
        { kind: 'progress', downloaded: 10, total: 30 },
        { kind: 'progress', downloaded: 30, total: 30 },
        { kind: 'finished' },
      ]);
      expect(backend.restarts).toBe(1);
    } finally {
      bridge.setAccessTokenSource(null);
      vi.useRealTimers();
    }
  });

  it('sends the bearer token when one arrives, and gives null without an update', async () => {
    bridge.setAccessTokenSource(async () => 'tok');
    expect(await bridge.checkForAppUpdate()).toBeNull();
    expect(backend.updateChecks[0]!.headers).toEqual({ Authorization: 'Bearer tok' });
    bridge.setAccessTokenSource(null);
  });
});
