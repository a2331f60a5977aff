#!/usr/bin/env bash
# Configures (once) and builds the back-end and the pages into build/ and web/dist/.
# Extra arguments go to cmake --build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUVA_WERROR="$werror"
elif [ "$werror" = ON ]; then
  cmake -S "$root" -B "$build" -DRUVA_WERROR=ON >/dev/null
fi
cmake --build "$build" "$@"
