#!/usr/bin/env bash
# The program starts headless, keeps running, and ends with code 0 on an exit request (SIGTERM).
set -u
exe=$1
RUVA_BACKEND=fake "$exe" &
pid=$!
# Wait (bounded) until its signal watcher runs, so the request is not taken by the default action.
for _ in $(seq 1 500); do
  grep -qs signal-watch /proc/$pid/task/*/comm && break
  kill -0 $pid 2>/dev/null || { echo "the program ended early"; wait $pid; exit 1; }
  sleep 0.01
done
kill -0 $pid 2>/dev/null || { echo "the program is not running"; exit 1; }
kill -TERM $pid
wait $pid
code=$?
[ "$code" -eq 0 ] || { echo "exit code $code, expected 0"; exit 1; }
echo "started and ended with code 0"
