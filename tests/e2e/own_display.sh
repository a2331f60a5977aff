#!/usr/bin/env bash
# Runs a command on an X server of its own, 1280x800. Xvfb picks a free display number itself
# (-displayfd): xvfb-run -a guesses one, and two started at once can both take the same number, the
# second then pointing its command at the first's server, which refuses it.
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
# The number comes once the server takes connections; nothing when it fails to start.
read -r number < "$dir/display"
if [ -z "${number:-}" ]; then
  echo "own_display: Xvfb did not start: $(cat "$dir/xvfb.log")" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
rc=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $rc
