#!/usr/bin/env bash
# Real windows (run on an X server of its own): a first start with only "--quit" ends by itself with code 0
# and never shows a window.
set -u
exe=$1
# shellcheck source=shell_steps.sh
source "$(dirname "$0")/shell_steps.sh"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
"$exe" --quit &
pid=$!
shown=""
for _ in $(seq 1 2000); do
  kill -0 $pid 2>/dev/null || break
  now=$(shown_windows | tail -n1)
  [ -n "$now" ] && shown=$now
  sleep 0.01
done
if kill -0 $pid 2>/dev/null; then
  echo "the program did not end by itself"
  kill -KILL $pid
  exit 1
fi
wait $pid
code=$?
[ "$code" -eq 0 ] || { echo "exit code $code, expected 0"; exit 1; }
[ -z "$shown" ] || { echo "a window was shown ($shown)"; exit 1; }
echo "ended by itself with code 0 and showed no window"
