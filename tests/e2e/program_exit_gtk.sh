#!/usr/bin/env bash
# Real windows (run on an X server of its own): the program starts its web process, keeps running, and
# ends with code 0 on an exit request (SIGTERM).
set -u
exe=$1
export WEBKIT_DISABLE_COMPOSITING_MODE=1
"$exe" &
pid=$!
# Wait (bounded) until the windows exist: a web process is the program's child then.
for _ in $(seq 1 1000); do
  pgrep -P $pid -f WebKitWebProcess >/dev/null && break
  kill -0 $pid 2>/dev/null || { echo "the program ended early"; wait $pid; exit 1; }
  sleep 0.01
done
pgrep -P $pid -f WebKitWebProcess >/dev/null || { echo "no web process started"; kill -KILL $pid; exit 1; }
kill -TERM $pid
wait $pid
code=$?
[ "$code" -eq 0 ] || { echo "exit code $code, expected 0"; exit 1; }
echo "started real windows and ended with code 0"
