import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

const appConfigPath = fileURLToPath(new URL('../config/app.json', import.meta.url));
const appConfig = JSON.parse(readFileSync(appConfigPath, 'utf8')) as {
  version: string;
  service: { apiBaseUrl: string };
};

// The distribution channel is fixed when the pages are built: "direct" unless the build asks for "store".
const distributionChannel = process.env.RUVA_DISTRIBUTION_CHANNEL === 'store' ? 'store' : 'direct';

// The build marker names the service and version this bundle was made for; the
// executable carries the same text, so both are taken from the shared configuration.
function buildFingerprint(): Plugin {
  const marker =
    `VEXO_KI_BUILD_FINGERPRINT=service=${appConfig.service.apiBaseUrl};` +
    `channel=${distributionChannel};version=${appConfig.version};`;
  return {
    name: 'ruva-build-fingerprint',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => html.replace('%BUILD_FINGERPRINT%', marker),
    },
  };
}

export default defineConfig({
  plugins: [react(), buildFingerprint()],
  define: {
    __SERVICE_API_BASE_URL__: JSON.stringify(appConfig.service.apiBaseUrl),
    __DISTRIBUTION_CHANNEL__: JSON.stringify(distributionChannel),
  },
  // Module workers, so the legacy Office worker can load its reader after freezing prototypes.
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One inline module preload polyfill would need an inline script, which the CSP forbids.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: fileURLToPath(new URL('./index.html', import.meta.url)),
        overlay: fileURLToPath(new URL('./overlay.html', import.meta.url)),
      },
    },
  },
});
