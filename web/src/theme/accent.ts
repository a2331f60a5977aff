// The accent colour: read from a hex text, then moved in lightness until text on it, the
// page behind it and the focus ring reach their contrast targets.

export type Rgb = readonly [number, number, number];
export type EffectiveTheme = 'light' | 'dark';

export const APP_BLUE = '#008AFE';

const WHITE: Rgb = [255, 255, 255];
const DARK_TEXT: Rgb = [17, 18, 20];
const TEXT_CONTRAST = 4.5;
const COMPONENT_CONTRAST = 3;
const MIN_BACKGROUND_CONTRAST = 1.5;
const STEP = 0.02;
const MAX_STEPS = 50;
const DARK_MIN_LIGHTNESS = 0.62;

interface Palette {
  bg: Rgb;
  surface: Rgb;
  surface2: Rgb;
  fg: Rgb;
}

const PALETTES: Record<EffectiveTheme, Palette> = {
  light: { bg: [255, 255, 255], surface: [243, 244, 246], surface2: [233, 235, 238], fg: [20, 21, 24] },
  dark: { bg: [17, 18, 20], surface: [26, 27, 30], surface2: [36, 38, 41], fg: [236, 237, 240] },
};

/** Red, green and blue of "#rgb", "#rrggbb" or "#rrggbbaa" (the "#" optional, alpha ignored); null when unreadable. */
export function readHexColor(text: string): Rgb | null {
  const hex = text.startsWith('#') ? text.slice(1) : text;
  if (!/^[0-9a-fA-F]+$/.test(hex)) return null;
  const six = hex.length === 3 ? [...hex].map((d) => d + d).join('') : hex.length === 6 || hex.length === 8 ? hex.slice(0, 6) : null;
  if (six === null) return null;
  return [0, 2, 4].map((i) => parseInt(six.slice(i, i + 2), 16)) as unknown as Rgb;
}

function linear(channel: number): number {
  const c = channel / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

export function relativeLuminance([r, g, b]: Rgb): number {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function contrastRatio(a: Rgb, b: Rgb): number {
  const [hi, lo] = [relativeLuminance(a), relativeLuminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

/** White, unless the dark text colour stands out better. */
export function textColorOn(color: Rgb): Rgb {
  return contrastRatio(WHITE, color) >= contrastRatio(DARK_TEXT, color) ? WHITE : DARK_TEXT;
}

interface Hsl {
  h: number;
  s: number;
  l: number;
}

function toHsl([r8, g8, b8]: Rgb): Hsl {
  const [r, g, b] = [r8 / 255, g8 / 255, b8 / 255];
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return { h: 0, s: 0, l };
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return { h: h / 6, s, l };
}

function toRgb({ h, s, l }: Hsl): Rgb {
  if (s === 0) {
    const v = Math.round(l * 255);
    return [v, v, v];
  }
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const channel = (t0: number) => {
    const t = t0 < 0 ? t0 + 1 : t0 > 1 ? t0 - 1 : t0;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return [channel(h + 1 / 3), channel(h), channel(h - 1 / 3)].map((c) => Math.round(c * 255)) as unknown as Rgb;
}

const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

/**
 * The first lightness that meets the condition: lighter first in the dark theme, darker first in
 * the light one, in steps of 0.02, at most 50 each way. Null when none does.
 */
function searchLightness(color: Hsl, theme: EffectiveTheme, meets: (rgb: Rgb) => boolean): { rgb: Rgb; l: number } | null {
  const directions = theme === 'dark' ? [1, -1] : [-1, 1];
  for (const direction of directions) {
    for (let i = 0; i <= MAX_STEPS; i += 1) {
      const raw = color.l + direction * STEP * i;
      // A hair outside 0..1 is floating-point drift at the ends, not a step past them.
      if (raw < -1e-9 || raw > 1 + 1e-9) break;
      const l = clamp01(raw);
      const rgb = toRgb({ ...color, l });
      if (meets(rgb)) return { rgb, l };
    }
  }
  return null;
}

export interface AccentTokens {
  accent: string;
  accentHover: string;
  accentPress: string;
  onAccent: string;
  accentText: string;
  focus: string;
}

const channels = (rgb: Rgb) => rgb.join(' ');

/** The six accent tokens of a colour in a theme, as space-separated channel texts. */
export function accentPalette(hex: string, theme: EffectiveTheme): AccentTokens {
  const palette = PALETTES[theme];
  const input = toHsl(readHexColor(hex) ?? readHexColor(APP_BLUE)!);
  if (theme === 'dark') input.l = Math.max(input.l, DARK_MIN_LIGHTNESS);

  const found = searchLightness(
    input,
    theme,
    (c) => contrastRatio(textColorOn(c), c) >= TEXT_CONTRAST && contrastRatio(c, palette.bg) >= MIN_BACKGROUND_CONTRAST,
  );
  const accentL = found?.l ?? (theme === 'light' ? 0.3 : 0.72);
  const accent = found?.rgb ?? toRgb({ ...input, l: accentL });
  const onAccent = textColorOn(accent);

  // Hover and press move away from the text colour, so the text stays readable on them.
  const direction = onAccent === WHITE ? -1 : 1;
  const moved = (amount: number) => {
    const rgb = toRgb({ ...input, l: clamp01(accentL + direction * amount) });
    return contrastRatio(rgb, onAccent) >= TEXT_CONTRAST ? rgb : accent;
  };

  const accentText =
    searchLightness(
      input,
      theme,
      (c) => contrastRatio(c, palette.bg) >= TEXT_CONTRAST && contrastRatio(c, palette.surface) >= TEXT_CONTRAST,
    )?.rgb ?? palette.fg;
  const focus =
    searchLightness(input, theme, (c) =>
      [palette.bg, palette.surface, palette.surface2].every((behind) => contrastRatio(c, behind) >= COMPONENT_CONTRAST),
    )?.rgb ?? palette.fg;

  return {
    accent: channels(accent),
    accentHover: channels(moved(0.06)),
    accentPress: channels(moved(0.11)),
    onAccent: channels(onAccent),
    accentText: channels(accentText),
    focus: channels(focus),
  };
}

/** The app's blue, unless the source is "system" and the system accent is a readable colour. */
export function accentHexFor(source: string, systemAccent: string | null | undefined): string {
  const trimmed = typeof systemAccent === 'string' ? systemAccent.trim() : '';
  return source === 'system' && readHexColor(trimmed) !== null ? trimmed : APP_BLUE;
}
