#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the program.
# A no-op when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev
  nlohmann-json3-dev libfmt-dev
  libsqlite3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libbrotli-dev libcpp-httplib-dev
  libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libegl-dev
  libpng-dev libjpeg62-turbo-dev libtiff-dev libstb-dev libqoi-dev libsquish-dev
  libicu-dev
  xvfb xauth x11-utils xdotool libxtst-dev python3
  # Makes release keys and signatures; a test holds the updater's check to what it makes.
  minisign
  nodejs npm chromium
  # The Windows build of the native layers and the Wine that runs its tests.
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev googletest wine wine64
)

# One query for every package: a query per package took seconds on each start.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  [ "${status:0:2}" = "ii" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package}\t${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
# node and npm may come from elsewhere than Debian; only ask apt for them when absent.
command -v node >/dev/null 2>&1 && missing=("${missing[@]/nodejs}")
command -v npm >/dev/null 2>&1 && missing=("${missing[@]/npm}")
read -r -a missing <<<"${missing[*]:-}"

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$root/web/package-lock.json" ]; then
  # npm ci only when the installed tree is older than the lock file.
  if [ ! -f "$root/web/node_modules/.package-lock.json" ] ||
     [ "$root/web/package-lock.json" -nt "$root/web/node_modules/.package-lock.json" ]; then
    (cd "$root/web" && npm ci --no-audit --no-fund)
  fi
fi
