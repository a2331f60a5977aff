import defaultTheme from 'tailwindcss/defaultTheme';

// The colour tokens of the stylesheet as Tailwind colours (`bg-pm-surface`, `text-pm-fg-muted/60`):
// each token holds channels, so an opacity modifier still works.
const TOKEN_COLORS = [
  'bg', 'surface', 'surface-2', 'surface-3', 'surface-4', 'edge', 'bubble', 'fg', 'fg-muted', 'fg-subtle',
  'code-bg', 'code-inline', 'scrollbar', 'scrim', 'accent', 'accent-hover', 'accent-press', 'on-accent',
  'accent-text', 'focus', 'danger', 'danger-soft', 'warn', 'warn-soft', 'warn-mark', 'ok', 'ok-soft',
];

/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './overlay.html', './src/**/*.{ts,tsx}'],
  theme: {
    extend: {
      // The base style sets the page in `sans` and code, kbd, samp and pre in `mono`.
      fontFamily: {
        sans: ['"Roboto Variable"', ...defaultTheme.fontFamily.sans],
        mono: ['"Roboto Mono Variable"', ...defaultTheme.fontFamily.mono],
      },
      colors: {
        pm: Object.fromEntries(TOKEN_COLORS.map((name) => [name, `rgb(var(--pm-${name}) / <alpha-value>)`])),
      },
    },
  },
  plugins: [],
};
