import { afterEach, describe, expect, it } from 'vitest';
import shared from '../../../contract/cases/accelerators.json';
import { setLanguage } from '../i18n/language';
import {
  acceleratorFromEvent,
  canonicalAccelerator,
  displayAccelerator,
  isValidAccelerator,
  sameAccelerator,
  tidyAccelerator,
  type KeyEventLike,
} from './accelerators';

afterEach(() => setLanguage('en'));

const key = (k: string, code: string, mods: Partial<KeyEventLike> = {}): KeyEventLike => ({
  key: k,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('isValidAccelerator', () => {
  it.each([
    ['Shift+Space', true],
    ['Alt+Numpad5', true],
    ['Shift+A', true],
    ['F9', true],
    ['F24', true],
    [' Alt + 1 ', true],
    ['CmdOrCtrl+/', true],
    ['Alt+Dead', false],
    ['Ctrl', false],
    ['Shift', false],
    ['A', false],
    ['', false],
    ['F25', false],
    ['Hyper+A', false],
    ['Alt+a', false],
    ['Alt+ContextMenu', false],
    ['Hyper+Ctrl+A', false],
    ['A+Alt+K', false],
  ])('%j is %s', (accelerator, valid) => {
    expect(isValidAccelerator(accelerator)).toBe(valid);
  });
});

// The back-end's modifier bits of the canonical classes.
const BITS: Record<string, number> = { ctrl: 1, alt: 2, shift: 4, meta: 8 };
const modifierBits = (canonical: string) =>
  canonical
    .split('|')[0]!
    .split('+')
    .filter((cls) => cls !== '')
    .reduce((bits, cls) => bits | BITS[cls]!, 0);

describe('the accelerator cases the back-end reads too', () => {
  it.each(shared.cases.map((c) => [c.text, c] as const))('%j', (_, c) => {
    expect(isValidAccelerator(c.text)).toBe(c.valid);
    if (!c.valid) return;
    expect(canonicalAccelerator(c.text, 'ctrl')).toBe(c.canonical);
    expect(tidyAccelerator(c.text)).toBe(c.sent);
    // What the pages accept, the back-end reads with the same modifiers.
    expect(c.windows?.modifiers).toBe(modifierBits(c.canonical!));
  });
});

describe('acceleratorFromEvent', () => {
  it.each([
    [key('!', 'Digit1', { altKey: true, shiftKey: true }), 'Alt+Shift+1'],
    [key(' ', 'Space', { shiftKey: true }), 'Shift+Space'],
    [key('m', 'KeyM', { ctrlKey: true }), 'CmdOrCtrl+M'],
    [key('k', 'KeyK', { ctrlKey: true, metaKey: true, altKey: true, shiftKey: true }), 'CmdOrCtrl+Super+Alt+Shift+K'],
    [key('!', 'Digit1', { shiftKey: true }), 'Shift+!'],
    [key('F5', 'F5'), 'F5'],
  ])('%j gives %s', (event, accelerator) => {
    expect(acceleratorFromEvent(event)).toBe(accelerator);
  });
});

describe('comparing and showing', () => {
  it('treats Ctrl+Alt+K and Alt+CmdOrCtrl+k as one accelerator with Ctrl as primary', () => {
    expect(sameAccelerator('Ctrl+Alt+K', 'Alt+CmdOrCtrl+k', 'ctrl')).toBe(true);
    expect(sameAccelerator('Ctrl+Alt+K', 'Alt+CmdOrCtrl+k', 'meta')).toBe(false);
    expect(sameAccelerator('Ctrl+Alt+K', 'Ctrl+Shift+K')).toBe(false);
    expect(canonicalAccelerator('Super+Command+x')).toBe('meta+meta|X');
    expect(canonicalAccelerator(' + ')).toBe('');
  });

  it('shows CmdOrCtrl in the interface language', () => {
    expect(displayAccelerator('CmdOrCtrl+M')).toBe('Ctrl+M');
    setLanguage('de');
    expect(displayAccelerator('CmdOrCtrl+M')).toBe('Strg+M');
    expect(displayAccelerator('Super+Alt+1')).toBe('Super+Alt+1');
  });
});
