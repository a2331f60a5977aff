#!/usr/bin/env bash
# The hardening run, kept outside CI (its builds do not fit CI's time on two cores): every C++ test
# under AddressSanitizer with UndefinedBehaviorSanitizer (build-asan/), the threaded subsystems'
# suites under ThreadSanitizer (build-tsan/), every fuzz target over its corpus and then a campaign
# of FUZZ_SECONDS (default 60) each in the instrumented build (build-fuzz/), and 200 kills of the
# program in the middle of chat turns. Prints one line per stage with its seconds and ends
# with "hardening: N passed, N failed"; the exit status is nonzero on any failure.
#
#   scripts/test-hardening.sh [--cores LIST] [STAGE...]
#
# --cores LIST: the CPUs (taskset list, e.g. 2,3,4) that builds and tests run on; all by default.
# STAGE...: run only these stages (names as in STAGES below); all by default.
#
# A stage is a function stage_NAME that returns nonzero when it failed; a stage that runs tests adds
# their counts with count_ctest (or to passed/failed itself) and returns nonzero if any failed.
# A new stage joins the run by its name in STAGES.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

STAGES=(bootstrap pages asan_build asan_tests tsan_build tsan_tests fuzz durability)

cores=""
selected=()
while (($#)); do
  case $1 in
    --cores) cores=${2:?--cores needs a CPU list}; shift 2 ;;
    --cores=*) cores=${1#--cores=}; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) selected+=("$1"); shift ;;
  esac
done
[ -n "$cores" ] || cores="0-$(($(nproc --all) - 1))"
# The number of CPUs in the list, for the builds' and CTest's parallelism.
jobs=$(taskset -c "$cores" nproc) || { echo "hardening: bad --cores list '$cores'"; exit 2; }

# Runs a command on the chosen CPUs.
on_cores() { taskset -c "$cores" "$@"; }

passed=0
failed=0

# Adds the counts of a CTest log's summary line; a log without one counts as one failure.
count_ctest() {
  local line total bad
  if line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n1); then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    echo "  $((total - bad)) of $total tests passed"
  else
    failed=$((failed + 1))
  fi
}

# Configures a sanitizer tree once, with optimisation that keeps the stacks readable.
configure_tree() {
  local dir=$1 sanitizer=$2
  [ -f "$dir/build.ninja" ] && return 0
  on_cores cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DRUVA_SANITIZE="$sanitizer" -DRUVA_WERROR=ON >/dev/null
}

# --- Stages ---

stage_bootstrap() { "$root/scripts/bootstrap.sh"; }

# The pages come from the normal tree (build/), which owns web/dist; the sanitizer trees pack them.
stage_pages() { on_cores "$root/scripts/build.sh" --target ruva_pages; }

supp=$root/tests/sanitizers
# GTK and WebKit keep some of their allocations until exit, and WebKit calls into the program's
# instrumented copies of library functions: the e2e programs need their suppressions. Our own code
# has none.
asan_env=(
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
  LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  UBSAN_OPTIONS="suppressions=$supp/ubsan.supp:print_stacktrace=1:halt_on_error=1"
)

stage_asan_build() {
  configure_tree "$root/build-asan" address || return 1
  on_cores cmake --build "$root/build-asan" -j"$jobs"
}

# Reports go to files as well as failing the process: a program that a script or a journey starts
# writes into a log nobody reads, and its report would otherwise pass unseen.
asan_reports=$root/build-asan/sanitizer-reports

stage_asan_tests() {
  local log status report
  log=$(mktemp)
  rm -rf "$asan_reports" && mkdir -p "$asan_reports"
  (cd "$root/build-asan" && on_cores env "${asan_env[@]/%/:log_path=$asan_reports/report}" \
    ctest --output-on-failure -j"$jobs") 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  count_ctest "$log"
  rm -f "$log"
  for report in "$asan_reports"/report.*; do
    [ -e "$report" ] || continue
    echo "sanitizer report $report:"
    sed -n '1,80p' "$report"
    failed=$((failed + 1))
    status=1
  done
  return "$status"
}

# The executables whose suites run threads of ours: the lifecycle worker and app loop (core,
# app_windows, capture_flow), the framework's runtime, store and threading rules (core, fw), the
# HTTP facility (fw_http), hot keys, keyboard hook and clipboard restore (input, app_windows), the
# session store (sessions), the diagnostics writer and upload (system), the shell and PowerShell
# workers (shell), the credential refresh (credentials).
tsan_targets=(tests_core tests_fw tests_fw_http tests_app_windows tests_input tests_sessions tests_system
              tests_shell tests_capture_flow tests_credentials)
tsan_env=(TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1:history_size=4")

stage_tsan_build() {
  configure_tree "$root/build-tsan" thread || return 1
  on_cores cmake --build "$root/build-tsan" -j"$jobs" --target "${tsan_targets[@]}"
}

stage_tsan_tests() {
  local log status
  log=$(mktemp)
  # Executables left unbuilt in this tree stand in CTest as *_NOT_BUILT, and so do the fuzz
  # targets (single-threaded readers); the scripts' tests (icons, sounds) have no threads of ours.
  (cd "$root/build-tsan" && on_cores env "${tsan_env[@]}" ctest --output-on-failure -j"$jobs" -L unit \
    -E '_NOT_BUILT$|^(icons|sounds|fuzz)\.') 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  count_ctest "$log"
  rm -f "$log"
  return "$status"
}

# shellcheck source=count_line.sh
source "$root/scripts/count_line.sh"

# Corpus first (a kept finding must not come back), then a bounded campaign per target.
stage_fuzz() {
  local log status
  log=$(mktemp)
  python3 "$root/scripts/fuzz_campaigns.py" --seconds "${FUZZ_SECONDS:-60}" --cores "$(taskset -c "$cores" \
    python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))')" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  count_line "$log" fuzz-campaigns
  rm -f "$log"
  return "$status"
}

# The program of the normal tree, killed at 200 moments of chat turns.
stage_durability() {
  local log status
  on_cores "$root/scripts/build.sh" >/dev/null || return 1
  log=$(mktemp)
  on_cores python3 "$root/tests/durability/kill_chat_turn.py" --runs 200 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  count_line "$log" durability
  rm -f "$log"
  return "$status"
}

# --- The run ---

((${#selected[@]})) || selected=("${STAGES[@]}")
status=0
for stage in "${selected[@]}"; do
  if ! declare -F "stage_$stage" >/dev/null; then
    echo "hardening: no stage '$stage' (stages: ${STAGES[*]})"
    failed=$((failed + 1)); status=1
    continue
  fi
  start=$SECONDS
  before=$failed
  "stage_$stage"
  rc=$?
  if [ "$rc" -ne 0 ]; then
    status=1
    # A stage that failed without counting a test (a build, say) counts as one failure.
    [ "$failed" -gt "$before" ] || failed=$((failed + 1))
  fi
  echo "stage $stage: $((SECONDS - start)) s, $([ "$rc" -eq 0 ] && echo ok || echo FAILED)"
done

[ "$failed" -eq 0 ] || status=1
echo "hardening: $passed passed, $failed failed"
exit $status
