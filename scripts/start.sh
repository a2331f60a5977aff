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
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" "$@"
fi
exec "$exe" "$@"
