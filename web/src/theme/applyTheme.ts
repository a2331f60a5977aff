// Applies the theme to a page's root element: the theme attribute that switches the colour
// tokens, the interface scale as the root font size, and the computed accent tokens.
import { accentPalette, APP_BLUE, type EffectiveTheme } from './accent';

export interface ThemeInput {
  /** `general.theme`: "system", "light" or "dark". */
  setting: string;
  systemMode: EffectiveTheme;
  accentHex: string;
  highContrast: boolean;
  /** `general.interfaceScale`, in percent. */
  scale: number;
}

const ACCENT_TOKENS = {
  accent: '--pm-accent',
  accentHover: '--pm-accent-hover',
  accentPress: '--pm-accent-press',
  onAccent: '--pm-on-accent',
  accentText: '--pm-accent-text',
  focus: '--pm-focus',
} as const;

export function applyTheme(root: HTMLElement, input: ThemeInput): EffectiveTheme {
  const theme: EffectiveTheme = input.setting === 'light' || input.setting === 'dark' ? input.setting : input.systemMode;
  root.dataset.theme = theme;
  root.dataset.themeSetting = input.setting;
  root.dataset.scale = String(input.scale);
  if (input.highContrast) root.dataset.highContrast = '1';
  else delete root.dataset.highContrast;
  root.style.fontSize = `${input.scale}%`;
  const tokens = accentPalette(input.accentHex, theme);
  for (const [name, property] of Object.entries(ACCENT_TOKENS)) {
    root.style.setProperty(property, tokens[name as keyof typeof ACCENT_TOKENS]);
  }
  return theme;
}

/** What a window assumes until the back-end has reported the system colours. */
export const ASSUMED_SYSTEM_COLORS = {
  accent: APP_BLUE,
  colorPrevalence: false,
  appsUseLightTheme: true,
  highContrast: false,
} as const;
