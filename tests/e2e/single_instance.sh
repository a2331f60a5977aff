#!/usr/bin/env bash
# Two real processes (headless backend) in user folders of their own: a second start hands its ask
# link to the first and ends with code 0; a start with --quit ends the first one.
set -u
exe=$1
dir=$(mktemp -d)
first=
cleanup() {
  [ -n "$first" ] && kill -KILL "$first" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
export RUVA_BACKEND=fake HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data XDG_RUNTIME_DIR=$dir/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
socket=$XDG_RUNTIME_DIR/app.ruvadi.desktop.sock
handoff=$XDG_DATA_HOME/app.ruvadi/handoff

# shellcheck source=shell_steps.sh
source "$(dirname "$0")/shell_steps.sh"

"$exe" --hidden &
first=$!
wait_for test -S "$socket" || { echo "the first start does not listen"; exit 1; }

mkdir -p "$handoff"
echo "handed over" >"$handoff/7.txt"
"$exe" "ruvadi://ask?id=7"
code=$?
[ "$code" -eq 0 ] || { echo "the second start ended with code $code"; exit 1; }
wait_for test ! -e "$handoff/7.txt" || { echo "the first start did not take the hand-off file"; exit 1; }
kill -0 "$first" 2>/dev/null || { echo "the first start ended"; exit 1; }

"$exe" --quit
code=$?
[ "$code" -eq 0 ] || { echo "the --quit start ended with code $code"; exit 1; }
wait "$first"
code=$?
first=
[ "$code" -eq 0 ] || { echo "the first start ended with code $code after --quit"; exit 1; }
echo "the second starts handed over and the first ended on --quit"
