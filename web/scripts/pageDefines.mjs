// The build constants of the pages (vite.config.ts `define`), for the scripts that bundle page
// code on their own (browser tests, benchmarks), so their bundles see the values a page sees.
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadConfigFromFile } from 'vite';

const web = fileURLToPath(new URL('..', import.meta.url));

export async function pageDefines() {
  const loaded = await loadConfigFromFile({ command: 'build', mode: 'production' }, join(web, 'vite.config.ts'), web, 'silent');
  return loaded?.config.define ?? {};
}
