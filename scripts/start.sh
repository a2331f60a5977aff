#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it; without a display it runs under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh"
"$root/scripts/build.sh" --target ruva-di
exe="$root/build/src/ruva-di"
# Whether the pages are composited with GL the program decides itself (not where only a software
# renderer exists, as under Xvfb).
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # A start that only hands its arguments to the running program needs no X server: the program
  # tries that first and ends with 3 when no instance runs.
  code=0
  RUVA_FORWARD_ONLY=1 "$exe" "$@" || code=$?
  [ "$code" -eq 3 ] || exit "$code"
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" "$@"
fi
exec "$exe" "$@"
