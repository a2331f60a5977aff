// Runs every benchmark program in bench/ (each web/bench/*.mjs) one after another.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const bench = fileURLToPath(new URL('../bench', import.meta.url));
let failed = 0;
for (const file of readdirSync(bench).filter((f) => f.endsWith('.mjs')).sort()) {
  console.log(`# ${file}`);
  const status = spawnSync(process.execPath, [join(bench, file)], { stdio: 'inherit' }).status;
  if (status !== 0) failed += 1;
}
process.exit(failed === 0 ? 0 : 1);
