import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { acceleratorFromEvent, canonicalAccelerator, displayAccelerator, isValidAccelerator, sameAccelerator, type KeyEventLike } from './accelerators';
import { checkCaptured, recordKeyPress, recorderTexts } from './shortcutRecording';

const texts = recorderTexts('en');

// The grammar: modifier words joined by "+", then one main key; at least one modifier unless the
// key is a function key. Spaces around a part are allowed.
const SPELLINGS = {
  ctrl: ['Ctrl', 'Control', 'CmdOrCtrl'],
  meta: ['Cmd', 'Command', 'Super'],
  alt: ['Alt'],
  shift: ['Shift'],
} as const;
type ModifierClass = keyof typeof SPELLINGS;
const CLASSES = Object.keys(SPELLINGS) as ModifierClass[];

const LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'.split('');
const DIGITS = '0123456789'.split('');
const PUNCTUATION = ['`', '\\', '[', ']', "'", ',', ';', '.', '/', '=', '-'];
const NAMED = ['Backspace', 'Enter', 'Space', 'Tab', 'Delete', 'Home', 'PageDown', 'ArrowLeft', 'Numpad7', 'NumpadAdd', 'MediaPlayPause', 'AudioVolumeMute'];
const FUNCTION_KEYS = Array.from({ length: 24 }, (_, i) => `F${i + 1}`);
const MAIN_KEYS = [...LETTERS, ...DIGITS, ...PUNCTUATION, ...NAMED, ...FUNCTION_KEYS];

interface Accelerator {
  modifiers: Array<{ cls: ModifierClass; word: string }>;
  main: string;
}

const modifier = fc.constantFrom(...CLASSES).chain((cls) => fc.constantFrom(...SPELLINGS[cls]).map((word) => ({ cls, word })));
const modifiers = fc.uniqueArray(modifier, { selector: (m) => m.cls, maxLength: 4 });
const validAccelerator: fc.Arbitrary<Accelerator> = fc.oneof(
  fc.record({ modifiers: modifiers.filter((list) => list.length > 0), main: fc.constantFrom(...MAIN_KEYS) }),
  fc.record({ modifiers: fc.constant<Accelerator['modifiers']>([]), main: fc.constantFrom(...FUNCTION_KEYS) }),
);
const spacing = fc.constantFrom('', ' ', '  ');

/** The accelerator as text, with the given spaces around each part. */
function print(accelerator: Accelerator, spaces: string[]): string {
  const words = [...accelerator.modifiers.map((m) => m.word), accelerator.main];
  return words.map((word, i) => `${spaces[2 * i] ?? ''}${word}${spaces[2 * i + 1] ?? ''}`).join('+');
}

/** The key press that gives the accelerator, as a browser reports it. */
function pressOf(accelerator: Accelerator): KeyEventLike {
  const held = new Set(accelerator.modifiers.map((m) => m.cls));
  const { main } = accelerator;
  const letter = LETTERS.includes(main);
  const key = main === 'Space' ? ' ' : letter && !held.has('shift') ? main.toLowerCase() : main;
  const code = letter ? `Key${main}` : DIGITS.includes(main) ? `Digit${main}` : main === 'Space' ? 'Space' : '';
  return { key, code, ctrlKey: held.has('ctrl'), metaKey: held.has('meta'), altKey: held.has('alt'), shiftKey: held.has('shift') };
}

/** Parses accelerator text back to the key press (only for texts of the grammar). */
function pressOfText(text: string): KeyEventLike {
  const parts = text.split('+').map((part) => part.trim());
  const main = parts.pop()!;
  const classes = parts.map((word) => CLASSES.find((cls) => (SPELLINGS[cls] as readonly string[]).includes(word))!);
  return pressOf({ modifiers: classes.map((cls, i) => ({ cls, word: parts[i]! })), main });
}

describe('the accelerator grammar', () => {
  it('accepts every generated accelerator, and parse, print, parse gives the same combination', () => {
    fc.assert(
      fc.property(validAccelerator, fc.array(spacing, { minLength: 10, maxLength: 10 }), (accelerator, spaces) => {
        const text = print(accelerator, spaces);
        expect(isValidAccelerator(text)).toBe(true);
        expect(checkCaptured(text, texts)).toEqual({ accelerator: text });

        const printed = acceleratorFromEvent(pressOfText(text));
        expect(isValidAccelerator(printed)).toBe(true);
        expect(sameAccelerator(printed, text, 'ctrl')).toBe(true);
        expect(acceleratorFromEvent(pressOfText(printed))).toBe(printed);
        expect(canonicalAccelerator(printed, 'ctrl')).toBe(canonicalAccelerator(text, 'ctrl'));

        // The same combination with its modifiers in another order is the same accelerator.
        const reversed = print({ ...accelerator, modifiers: [...accelerator.modifiers].reverse() }, []);
        expect(sameAccelerator(reversed, text, 'meta')).toBe(true);
        expect(displayAccelerator(printed).split('+')).toHaveLength(printed.split('+').length);
      }),
      { numRuns: 300 },
    );
  });

  it('records a press with Ctrl, Alt or the Windows key, or of a function key, as its accelerator', () => {
    fc.assert(
      fc.property(validAccelerator, (accelerator) => {
        const press = pressOf(accelerator);
        const result = recordKeyPress(press, texts);
        if (press.ctrlKey || press.altKey || press.metaKey || FUNCTION_KEYS.includes(accelerator.main)) {
          expect(result).toEqual({ accelerator: acceleratorFromEvent(press) });
          expect(sameAccelerator(acceleratorFromEvent(press), print(accelerator, []), 'ctrl')).toBe(true);
        } else {
          expect(result).toEqual({ error: texts.needsModifier('Super') });
        }
      }),
      { numRuns: 200 },
    );
  });

  const NOT_A_MODIFIER = ['Hyper', 'Foo', 'ctrl', 'A', 'F5', 'Meta', 'AltGr'];
  const NOT_A_MAIN_KEY = ['a', 'Dead', 'F25', 'F0', 'AB', 'Shift', 'Alt', 'ContextMenu', '', 'Escape', 'é'];

  it('refuses texts outside the grammar with the unsupported-key reason', () => {
    const broken = fc.oneof(
      // an unknown word among the modifiers
      fc.tuple(validAccelerator, fc.constantFrom(...NOT_A_MODIFIER), fc.nat()).map(([a, word, at]) => {
        const words = a.modifiers.map((m) => m.word);
        words.splice(at % (words.length + 1), 0, word);
        return [...words, a.main].join('+');
      }),
      // a main key that is no key
      fc.tuple(modifiers, fc.constantFrom(...NOT_A_MAIN_KEY)).map(([mods, main]) => [...mods.map((m) => m.word), main].join('+')),
      // no modifier before a key that needs one
      fc.constantFrom(...LETTERS, ...DIGITS, ...NAMED),
      // the main key before a modifier
      fc.tuple(validAccelerator, modifier).map(([a, m]) => `${print(a, [])}+${m.word}`),
    );
    fc.assert(
      fc.property(broken, (text) => {
        expect(isValidAccelerator(text)).toBe(false);
        expect(checkCaptured(text, texts)).toEqual({ error: texts.unsupportedKey });
      }),
      { numRuns: 300 },
    );
  });

  it('never fails on arbitrary text, and accepts only texts of the grammar', () => {
    const words = fc.constantFrom('+', ' ', 'Alt', 'Ctrl', 'Shift', 'Super', 'Cmd', 'K', 'k', '1', 'F5', 'Space', 'Dead', '/', '\u00a0');
    const text = fc.oneof(fc.string({ unit: 'binary', maxLength: 20 }), fc.array(words, { maxLength: 8 }).map((list) => list.join('')));
    const ofGrammar = (value: string): boolean => {
      const parts = value.split('+').map((part) => part.trim()).filter((part) => part !== '');
      const main = parts.pop() ?? '';
      if (!MAIN_KEYS.includes(main)) return false;
      if (!parts.every((word) => CLASSES.some((cls) => (SPELLINGS[cls] as readonly string[]).includes(word)))) return false;
      return parts.length > 0 || FUNCTION_KEYS.includes(main);
    };
    fc.assert(
      fc.property(text, fc.constantFrom<'ctrl' | 'meta'>('ctrl', 'meta'), (value, primary) => {
        const result = checkCaptured(value, texts);
        expect(result).toEqual(ofGrammar(value) ? { accelerator: value } : { error: texts.unsupportedKey });
        expect(typeof canonicalAccelerator(value, primary)).toBe('string');
        expect(typeof displayAccelerator(value)).toBe('string');
      }),
      { numRuns: 300 },
    );
  });
});
