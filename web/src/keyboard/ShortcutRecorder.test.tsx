import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setHost } from '../bridge';
import { FakeBackend } from '../fake/fakeBackend';
import { setLanguage } from '../i18n/language';
import { getNotices, resetNoticesForTests } from '../notices/store';
import { ShortcutRecorder, useShortcutRecorder } from './ShortcutRecorder';

type Id = 'context' | 'blank';
interface Entry {
  accelerator: string;
  enabled: boolean;
  warning?: string;
}

let backend: FakeBackend;
let escapesSeenByPage: number;

function Recorders(props: { initial: Record<Id, Entry>; onChange(shortcuts: Record<Id, Entry>): void }) {
  const [shortcuts, setShortcuts] = useState(props.initial);
  const labels: Record<Id, string> = { context: 'Capture', blank: 'New chat' };
  const recorder = useShortcutRecorder<Id>({
    others: (id) => (Object.keys(shortcuts) as Id[]).filter((o) => o !== id).map((o) => ({ label: labels[o], ...shortcuts[o] })),
    onRecorded: (id, accelerator) => {
      const { warning: _dropped, ...rest } = shortcuts[id];
      const next = { ...shortcuts, [id]: { ...rest, accelerator } };
      setShortcuts(next);
      props.onChange(next);
    },
  });
  return (
    <div role="dialog">
      {(['context', 'blank'] as const).map((id) => (
        <ShortcutRecorder key={id} label={labels[id]} shortcut={shortcuts[id]} recording={recorder.recording === id} onToggle={() => recorder.toggle(id)} />
      ))}
    </div>
  );
}

const settle = () => act(async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
});
const errorText = () => getNotices().find((n) => n.key === 'shortcut-capture-error')?.text ?? null;
const captureCalls = () => backend.callsOf('set_shortcut_capture').map((c) => c.args);

async function startRecording(initial: Partial<Record<Id, Entry>> = {}) {
  const changes: Record<Id, Entry>[] = [];
  render(
    <Recorders
      initial={{ context: { accelerator: 'Alt+1', enabled: true }, blank: { accelerator: 'Alt+2', enabled: true }, ...initial }}
      onChange={(s) => changes.push(s)}
    />,
  );
  fireEvent.click(screen.getByRole('button', { name: 'Capture: Alt+1' }));
  await settle();
  return changes;
}

const press = (init: KeyboardEventInit) => fireEvent.keyDown(screen.getByRole('dialog'), init);

beforeEach(() => {
  backend = new FakeBackend();
  setHost(backend.host('chat-1'));
  escapesSeenByPage = 0;
  document.addEventListener('keydown', countEscape);
});

function countEscape(e: KeyboardEvent) {
  if (e.key === 'Escape') escapesSeenByPage += 1;
}

afterEach(() => {
  cleanup();
  document.removeEventListener('keydown', countEscape);
  resetNoticesForTests();
  setHost(null);
  setLanguage('en');
});

describe('recording a shortcut', () => {
  const alt2 = { key: '2', code: 'Digit2', altKey: true };
  // [case, blank shortcut, key press, the context accelerator afterwards, the error shown]
  it.each<[string, Entry, KeyboardEventInit, string, string | null]>([
    ['Alt+2 while New chat has it enabled', { accelerator: 'Alt+2', enabled: true }, alt2, 'Alt+1', 'Already used by New chat.'],
    ['Alt+2 while New chat has it disabled', { accelerator: 'Alt+2', enabled: false }, alt2, 'Alt+2', null],
    ['Shift+A', { accelerator: 'Alt+2', enabled: true }, { key: 'A', code: 'KeyA', shiftKey: true }, 'Alt+1',
      'Use Ctrl, Alt or Super together with a key, or a function key like F1. Shift alone types a character.'],
    ['F5 alone', { accelerator: 'Alt+2', enabled: true }, { key: 'F5', code: 'F5' }, 'F5', null],
    ['Control alone', { accelerator: 'Alt+2', enabled: true }, { key: 'Control', code: 'ControlLeft', ctrlKey: true }, 'Alt+1', 'Use a key plus the modifier.'],
    ['Ctrl+Alt+K', { accelerator: 'Alt+2', enabled: true }, { key: 'k', code: 'KeyK', ctrlKey: true, altKey: true }, 'CmdOrCtrl+Alt+K', null],
  ])('%s', async (_name, blank, key, after, error) => {
    const changes = await startRecording({ blank });
    press(key);
    await settle();
    expect(errorText()).toBe(error);
    expect(changes.at(-1)?.context.accelerator ?? 'Alt+1').toBe(after);
    // A refused combination keeps recording; an accepted one stops it and switches the capture off.
    expect(screen.queryByRole('button', { name: 'Recording Capture; press a key combination' }) !== null).toBe(error !== null);
    expect(captureCalls().map((c) => c.active)).toEqual(error === null ? [true, false] : [true]);
  });

  it('clears the warning of a recorded shortcut and removes the error notice when it ends', async () => {
    const changes = await startRecording({ context: { accelerator: 'Alt+1', enabled: true, warning: 'taken' } });
    expect(screen.getByText('This key combination is already in use by another program.')).toBeTruthy();
    press({ key: 'Shift' , shiftKey: true });
    expect(errorText()).not.toBeNull();
    press({ key: '7', code: 'Digit7', altKey: true });
    await settle();
    expect(changes.at(-1)!.context).toEqual({ accelerator: 'Alt+7', enabled: true });
    expect(errorText()).toBeNull();
    expect(screen.queryByText('This key combination is already in use by another program.')).toBeNull();
  });

  it('stops on Escape, which the page never sees, and leaves the shortcut unchanged', async () => {
    const changes = await startRecording();
    press({ key: 'Escape', code: 'Escape' });
    await settle();
    expect(escapesSeenByPage).toBe(0);
    expect(changes).toEqual([]);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Capture: Alt+1' })).toBeTruthy();
    press({ key: 'Escape', code: 'Escape' });
    expect(escapesSeenByPage).toBe(1);
  });

  it('ignores the Windows key alone and checks a captured combination by its form only', async () => {
    const changes = await startRecording();
    press({ key: 'Meta', code: 'MetaLeft', metaKey: true });
    expect(errorText()).toBeNull();
    const [{ sessionId }] = captureCalls() as [{ sessionId: string }];
    await act(async () => backend.emitTo('chat-1', 'shortcut-captured', { sessionId: 'another', accelerator: 'Super+J' }));
    await act(async () => backend.emitTo('chat-1', 'shortcut-captured', { sessionId, accelerator: 'Super+Shift' }));
    expect(errorText()).toBe('Use a letter, number, function key, or a supported named key.');
    await act(async () => backend.emitTo('chat-1', 'shortcut-captured', { sessionId, accelerator: 'Super+K' }));
    await settle();
    expect(changes.map((c) => c.context.accelerator)).toEqual(['Super+K']);
  });

  it('swallows the release of Space and Enter while recording and right after it', async () => {
    await startRecording();
    const up = (key: string) => fireEvent.keyUp(screen.getByRole('dialog'), { key });
    expect(up(' ')).toBe(false);
    press({ key: 'F6', code: 'F6' });
    await settle();
    expect(up('Enter')).toBe(false);
    fireEvent.keyDown(document.body, { key: 'x' });
    expect(up('Enter')).toBe(true);
  });

  it('names its states in German', async () => {
    setLanguage('de');
    await startRecording();
    const button = screen.getByRole('button', { name: 'Capture wird aufgenommen; Tastenkombination drücken' });
    expect([button.textContent, button.title]).toEqual(['Tasten drücken…', 'Tastenkombination drücken']);
    press({ key: 'a', code: 'KeyA' });
    expect(errorText()).toBe('Strg, Alt oder Super zusammen mit einer Taste verwenden, oder eine Funktionstaste wie F1. Shift allein tippt ein Zeichen.');
  });
});

describe('the back-end capture', () => {
  it('switches off only after the switch-on answered, even when stopped at once', async () => {
    const order: string[] = [];
    let release = () => {};
    backend.answer('set_shortcut_capture', ({ args }: { args: Record<string, unknown> }) => {
      order.push(`${args.active ? 'on' : 'off'} begins`);
      if (!args.active) return null;
      return new Promise((resolve) => (release = () => resolve(null))).then(() => void order.push('on answered'));
    });
    render(<Recorders initial={{ context: { accelerator: 'Alt+1', enabled: true }, blank: { accelerator: 'Alt+2', enabled: true } }} onChange={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Capture: Alt+1' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Recording Capture; press a key combination' }));
    await settle();
    expect(order).toEqual(['on begins']);
    release();
    await settle();
    expect(order).toEqual(['on begins', 'on answered', 'off begins']);
    const [on, off] = captureCalls();
    expect(off!.sessionId).toBe(on!.sessionId);
  });

  it('shows a failed switch as the recording notice', async () => {
    backend.fail('set_shortcut_capture', 'Invalid shortcut recording session.');
    await startRecording();
    expect(errorText()).toBe('Shortcut recording failed: Invalid shortcut recording session.');
  });
});
