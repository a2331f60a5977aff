import defaultTheme from 'tailwindcss/defaultTheme';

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
    },
  },
  plugins: [],
};
