import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'jsdom',
      include: ['src/**/*.test.{ts,tsx}'],
      // jsdom renders of whole windows take seconds on a loaded or two-core machine.
      testTimeout: 20000,
    },
  }),
);
