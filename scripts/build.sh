#!/usr/bin/env bash
# Configures (once) and builds the back-end and the pages into build/ and web/dist/.
# With --windows first: the Windows build of the native layers and their tests into
# build-windows/ (mingw-w64; scripts/windows_tests.py runs them under Wine).
# Extra arguments go to cmake --build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
configure=(-S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--windows" ]; then
  shift
  build="$root/build-windows"
  configure=(--preset windows)
fi
# Warnings fail every build, not only CI's: the same flags let the compiler cache serve a
# developer's tree and a clean clone alike.
# RUVA_UNITY_BUILD=ON in the environment: a new tree compiles its targets in batches (a build from
# scratch, as scripts/test.sh makes); a tree that exists keeps its setting.
if [ ! -f "$build/build.ninja" ]; then
  (cd "$root" && cmake "${configure[@]}" -DRUVA_WERROR=ON -DRUVA_UNITY_BUILD="${RUVA_UNITY_BUILD:-OFF}")
elif ! grep -q '^RUVA_WERROR:BOOL=ON$' "$build/CMakeCache.txt"; then
  cmake -S "$root" -B "$build" -DRUVA_WERROR=ON >/dev/null
fi
cmake --build "$build" "$@"
