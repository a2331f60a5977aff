#!/usr/bin/env bash
# Real windows (run on an X server of its own): the start script run without a display gives a start that will
# run the program an X server of its own, but hands "--new-chat" to a program already running on
# this display (a chat window appears there) without one. xvfb-run and Xvfb on the PATH are
# stand-ins that only note how they were called.
set -u
exe=$1
start_script=$2
dir=$(mktemp -d)
first=
cleanup() {
  # Ended, not killed: its web process would otherwise outlive it.
  [ -n "$first" ] && kill -TERM "$first" 2>/dev/null && wait "$first"
  rm -rf "$dir"
}
trap cleanup EXIT
export WEBKIT_DISABLE_COMPOSITING_MODE=1 XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data XDG_RUNTIME_DIR=$dir/run
mkdir -p "$XDG_RUNTIME_DIR" "$dir/bin"
chmod 700 "$XDG_RUNTIME_DIR"
socket=$XDG_RUNTIME_DIR/app.ruvadi.desktop.sock
# The start script runs from a copy of its tree whose set-up and build steps do nothing: a test
# must not configure or build the tree the other tests run from.
root=$dir/root
mkdir -p "$root/scripts" "$root/build/src"
cp "$start_script" "$root/scripts/start.sh"
printf '#!/bin/sh\nexit 0\n' >"$root/scripts/bootstrap.sh"
cp "$root/scripts/bootstrap.sh" "$root/scripts/build.sh"
chmod +x "$root/scripts/"*.sh
ln -s "$exe" "$root/build/src/ruva-di"
for tool in xvfb-run Xvfb; do
  printf '#!/bin/sh\necho "$0 $*" >>"%s"\nexit 1\n' "$dir/x-servers" >"$dir/bin/$tool"
  chmod +x "$dir/bin/$tool"
done

# shellcheck source=shell_steps.sh
source "$(dirname "$0")/shell_steps.sh"
a_window_shown() { [ -n "$(shown_windows)" ]; }

start_without_display() {
  env -u DISPLAY -u WAYLAND_DISPLAY PATH="$dir/bin:$PATH" "$root/scripts/start.sh" "$@" >"$dir/start.log" 2>&1
}

start_without_display --new-chat
grep -q "^$dir/bin/xvfb-run .* $root/build/src/ruva-di --new-chat\$" "$dir/x-servers" 2>/dev/null ||
  { echo "a start with no program running got no X server:"; cat "$dir/start.log"; exit 1; }
rm "$dir/x-servers"

"$exe" --hidden &
first=$!
wait_for test -S "$socket" || { echo "the running program does not listen"; exit 1; }
[ -z "$(shown_windows)" ] || { echo "a window was shown before the second start"; exit 1; }

start_without_display --new-chat
code=$?
[ ! -e "$dir/x-servers" ] || { echo "the second start started an X server:"; cat "$dir/x-servers"; exit 1; }
[ "$code" -eq 0 ] || { echo "the second start ended with code $code:"; cat "$dir/start.log"; exit 1; }
wait_for a_window_shown || { echo "no chat window appeared in the running program"; exit 1; }
kill -0 "$first" 2>/dev/null || { echo "the running program ended"; exit 1; }
echo "the start script handed --new-chat over without a display of its own"
