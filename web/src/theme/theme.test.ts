import { describe, expect, it } from 'vitest';
import { accentHexFor, accentPalette, APP_BLUE, contrastRatio, readHexColor, type EffectiveTheme, type Rgb } from './accent';
import { applyTheme } from './applyTheme';

const rgb = (channels: string) => channels.split(' ').map(Number) as unknown as Rgb;
const WHITE: Rgb = [255, 255, 255];
const BEHIND: Record<EffectiveTheme, Rgb[]> = {
  light: [[255, 255, 255], [243, 244, 246], [233, 235, 238]],
  dark: [[17, 18, 20], [26, 27, 30], [36, 38, 41]],
};

describe('reading colours', () => {
  it.each([
    ['#abc', [170, 187, 204]],
    ['AABBCC', [170, 187, 204]],
    ['#11223344', [17, 34, 51]],
    ['#GG0000', null],
    ['#12345', null],
    ['#abcd', null],
    ['', null],
  ])('%j reads as %j', (text, expected) => {
    expect(readHexColor(text)).toEqual(expected);
  });

  it.each([
    ['system', ' #abc ', '#abc'],
    ['system', '#GG0000', APP_BLUE],
    ['system', null, APP_BLUE],
    ['app', '#FF0000', APP_BLUE],
  ])('source %s with the system accent %j gives %s', (source, system, expected) => {
    expect(accentHexFor(source, system)).toBe(expected);
  });

  it('measures contrast as the WCAG ratio', () => {
    expect(contrastRatio(WHITE, [0, 0, 0])).toBe(21);
    expect(contrastRatio([118, 118, 118], WHITE)).toBeCloseTo(4.54, 2);
  });
});

describe('the accent palette', () => {
  it('darkens #FFD700 in light by 0.02 until white stands 1.5 away, with dark text on it', () => {
    const palette = accentPalette('#FFD700', 'light');
    // Gold is hue 50.6°, saturation 1, lightness .5; one step down, .48, is rgb(244.8, 206.4, 0).
    expect(contrastRatio(readHexColor('#FFD700')!, WHITE)).toBeLessThan(1.5);
    expect(palette.accent).toBe('245 206 0');
    expect(contrastRatio(rgb(palette.accent), WHITE)).toBeGreaterThanOrEqual(1.5);
    expect(palette.onAccent).toBe('17 18 20');
  });

  it('reads #abc as #AABBCC and an unreadable colour as the app blue', () => {
    for (const theme of ['light', 'dark'] as const) {
      expect(accentPalette('#abc', theme)).toEqual(accentPalette('#AABBCC', theme));
      expect(accentPalette('#GG0000', theme)).toEqual(accentPalette(APP_BLUE, theme));
    }
  });

  it('lifts a dark accent to at least lightness .62 in the dark theme', () => {
    // Navy (lightness .25) would pass its targets as it is; at .62 it is rgb(61.2, 61.2, 255).
    expect(accentPalette('#000080', 'dark').accent).toBe('61 61 255');
  });

  describe.each(['light', 'dark'] as const)('in the %s theme', (theme) => {
    it.each(['#FFD700', '#008AFE', '#000000', '#FFFFFF', '#0000FF', '#FFFF00', '#808080', '#E81123', '#107C10'])(
      '%s meets every contrast target',
      (hex) => {
        const p = accentPalette(hex, theme);
        const [bg, surface, surface2] = BEHIND[theme] as [Rgb, Rgb, Rgb];
        const onAccent = rgb(p.onAccent);
        expect(['255 255 255', '17 18 20']).toContain(p.onAccent);
        expect(contrastRatio(onAccent, rgb(p.accent))).toBeGreaterThanOrEqual(4.5);
        expect(contrastRatio(rgb(p.accent), bg)).toBeGreaterThanOrEqual(1.5);
        for (const state of [p.accentHover, p.accentPress]) expect(contrastRatio(onAccent, rgb(state))).toBeGreaterThanOrEqual(4.5);
        for (const behind of [bg, surface]) expect(contrastRatio(rgb(p.accentText), behind)).toBeGreaterThanOrEqual(4.5);
        for (const behind of [bg, surface, surface2]) expect(contrastRatio(rgb(p.focus), behind)).toBeGreaterThanOrEqual(3);
      },
    );
  });

  it('moves hover and press away from the text colour', () => {
    const light = accentPalette('#107C10', 'light');
    expect(light.onAccent).toBe('255 255 255');
    const lum = (c: string) => rgb(c).reduce((a, b) => a + b, 0);
    expect(lum(light.accentHover)).toBeLessThan(lum(light.accent));
    expect(lum(light.accentPress)).toBeLessThan(lum(light.accentHover));
    const dark = accentPalette('#107C10', 'dark');
    expect(dark.onAccent).toBe('17 18 20');
    expect(lum(dark.accentHover)).toBeGreaterThan(lum(dark.accent));
  });
});

describe('applying the theme', () => {
  it.each([
    ['system', 'dark', 'dark'],
    ['system', 'light', 'light'],
    ['light', 'dark', 'light'],
    ['dark', 'light', 'dark'],
  ] as const)('setting %s with the system in %s gives %s', (setting, systemMode, effective) => {
    const root = document.createElement('html');
    root.dataset.highContrast = '1';
    expect(applyTheme(root, { setting, systemMode, accentHex: '#E81123', highContrast: false, scale: 110 })).toBe(effective);
    expect({ ...root.dataset }).toEqual({ theme: effective, themeSetting: setting, scale: '110' });
    expect(root.style.fontSize).toBe('110%');
    const palette = accentPalette('#E81123', effective);
    expect(root.style.getPropertyValue('--pm-accent')).toBe(palette.accent);
    expect(root.style.getPropertyValue('--pm-on-accent')).toBe(palette.onAccent);
    expect(root.style.getPropertyValue('--pm-focus')).toBe(palette.focus);
  });

  it('marks high contrast while the system reports it', () => {
    const root = document.createElement('html');
    applyTheme(root, { setting: 'system', systemMode: 'light', accentHex: APP_BLUE, highContrast: true, scale: 100 });
    expect(root.dataset.highContrast).toBe('1');
  });
});
