// Runs the unit tests (Vitest) and the browser tests (Chromium) and ends with one
// summary line, "web-tests: N passed, N failed", which the repository's test script sums.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('..', import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), 'ruva-web-tests-'));

function counts(file) {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

function run(command, args) {
  return spawnSync(command, args, { cwd: web, stdio: 'inherit' }).status ?? 1;
}

let passed = 0;
let failed = 0;

const unitFile = join(scratch, 'vitest.json');
const unitStatus = run('npx', ['vitest', 'run', '--reporter=default', '--reporter=json', `--outputFile.json=${unitFile}`]);
const unit = counts(unitFile);
if (unit) {
  passed += unit.numPassedTests;
  failed += unit.numFailedTests;
  // A file that fails to load counts as a failure even though it ran no test.
  if (unitStatus !== 0 && unit.numFailedTests === 0) failed += 1;
} else {
  failed += 1;
}

const browserFile = join(scratch, 'browser.json');
run('node', ['browser/run.mjs', `--results=${browserFile}`]);
const browser = counts(browserFile);
if (browser) {
  passed += browser.passed;
  failed += browser.failed;
} else {
  failed += 1;
}

rmSync(scratch, { recursive: true, force: true });
console.log(`web-tests: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
