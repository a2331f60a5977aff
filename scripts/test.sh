#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite.
# Ends with one line "N passed, N failed" over all suites.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh" || exit 1
bootstrap_seconds=$SECONDS
# Trees this run configures are built once, so they compile in batches (cmake/build_speed.cmake).
export RUVA_UNITY_BUILD=${RUVA_UNITY_BUILD:-ON}
"$root/scripts/build.sh" || { echo "0 passed, 1 failed"; exit 1; }
linux_seconds=$((SECONDS - bootstrap_seconds))

# The Windows build compiles beside the Linux suites, which spend most of their time waiting (on
# the program's windows, on Chromium): at the lowest priority it takes only the time they leave.
# Its own session, so that an interrupted run takes its compilers with it; a session is a
# scheduling group of its own as well (autogroup), which would get half of the processors
# whatever its processes' niceness, so the group is made the lowest priority too.
windows_log=$(mktemp)
windows_start=$SECONDS
setsid sh -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null; exec nice -n 19 "$@"' windows-build \
  "$root/scripts/build.sh" --windows >"$windows_log" 2>&1 &
windows_pid=$!
trap 'kill -- -"$windows_pid" 2>/dev/null' EXIT

passed=0
failed=0
status=0

# shellcheck source=count_line.sh
source "$root/scripts/count_line.sh"

# counted_suite NAME COMMAND...: runs a suite, shows its output and adds its last
# "NAME: N passed, N failed" line (none: one failure); a failing suite fails the run.
counted_suite() {
  local name=$1 log
  shift
  log=$(mktemp)
  "$@" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  count_line "$log" "$name"
  rm -f "$log"
}

# C++ suites through CTest: the unit tests on every core, then the end-to-end cases, which mostly
# wait on the program and its windows: two on each core, up to eight at once (each runs the
# program with its web process and a display of its own).
ctest_log=$(mktemp)
ctest_start=$SECONDS
jobs=$(nproc)
e2e_jobs=$((jobs * 2 < 8 ? jobs * 2 : (jobs > 8 ? jobs : 8)))
for selection in "-LE e2e -j$jobs" "-L e2e -j$e2e_jobs"; do
  # shellcheck disable=SC2086 # the selection is two words
  (cd "$root/build" && ctest --output-on-failure $selection "$@") 2>&1 | tee -a "$ctest_log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
done
# One summary per invocation; one that found no test (a narrow -R) has none and counts nothing.
while read -r total bad; do
  passed=$((passed + total - bad))
  failed=$((failed + bad))
done < <(sed -nE 's/.*tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2 \1/p' "$ctest_log")
if ! grep -qE 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_log"; then
  failed=$((failed + 1))
fi
rm -f "$ctest_log"
ctest_seconds=$((SECONDS - ctest_start))

# The chat store through kills: the checks catch the damage they look for, then a short run of
# kills of the program in the middle of chat turns ("durability: N passed, N failed"; the 200-run
# campaign is in scripts/test-hardening.sh).
durability() {
  python3 "$root/tests/durability/test_store_check.py" && python3 "$root/tests/durability/kill_chat_turn.py" --runs 10
}
durability_start=$SECONDS
counted_suite durability durability
echo "durability: $((SECONDS - durability_start)) s"

# Page suites, when the pages exist: each prints "web-tests: N passed, N failed".
web_start=$SECONDS
if [ -f "$root/web/package.json" ]; then
  web_log=$(mktemp)
  (cd "$root/web" && npm run --silent test:all) 2>&1 | tee "$web_log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  while read -r p f; do
    passed=$((passed + p)); failed=$((failed + f))
  done < <(sed -nE 's/^web-tests: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$web_log")
  rm -f "$web_log"
fi

web_seconds=$((SECONDS - web_start))

# The Windows build, then its suites under Wine: "windows-tests: N passed, N failed".
wait_start=$SECONDS
wait "$windows_pid"
windows_status=$?
trap - EXIT
windows_seconds=$((SECONDS - windows_start))
windows_waited=$((SECONDS - wait_start))
cat "$windows_log"
rm -f "$windows_log"
wine_seconds=0
e2e_seconds=0
if [ "$windows_status" -ne 0 ]; then
  echo "windows build failed: its suites did not run"
  failed=$((failed + 1))
  status=1
else
  wine_start=$SECONDS
  counted_suite windows-tests python3 "$root/scripts/windows_tests.py"
  wine_seconds=$((SECONDS - wine_start))
  echo "windows stage: build ${windows_seconds} s (${windows_waited} s of it after the Linux suites), tests under Wine ${wine_seconds} s"

  # The Windows program end to end under Wine, beside Wine's own applications:
  # "windows-e2e: N passed, N failed".
  e2e_start=$SECONDS
  counted_suite windows-e2e python3 "$root/scripts/windows_e2e.py"
  e2e_seconds=$((SECONDS - e2e_start))
  echo "windows end to end: ${e2e_seconds} s"
fi

# Where the time went, for keeping CI inside its limit.
echo "stage seconds: bootstrap ${bootstrap_seconds}, linux build ${linux_seconds}," \
  "windows build ${windows_seconds} (beside the Linux suites; ${windows_waited} after them)," \
  "ctest ${ctest_seconds}, durability $((web_start - durability_start)), pages ${web_seconds}," \
  "wine suites ${wine_seconds}, windows e2e ${e2e_seconds}, whole ${SECONDS} on $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$failed" -eq 0 ] || status=1
echo "$passed passed, $failed failed"
exit $status
