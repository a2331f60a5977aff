#!/usr/bin/env bash
# Configures (once) and builds the Windows build of the native layers and their tests into
# build-windows/ (mingw-w64; the tests run under Wine through scripts/windows_tests.py).
# Extra arguments go to cmake --build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-windows"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
if [ ! -f "$build/build.ninja" ]; then
  (cd "$root" && cmake --preset windows -DRUVA_WERROR="$werror" >/dev/null)
elif [ "$werror" = ON ]; then
  cmake -S "$root" -B "$build" -DRUVA_WERROR=ON >/dev/null
fi
cmake --build "$build" "$@"
