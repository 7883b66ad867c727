#!/usr/bin/env bash
# Installs what building and testing Kestrel Launcher needs, from Debian's
# packages and npm, by name. Safe to run again: it installs only what is
# missing, so it returns at once on a machine that has everything.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ python3 libboost1.81-dev googletest libgtest-dev libcurl4-openssl-dev
)
if [ "${1:-}" != "--run-only" ]; then
  packages+=(g++-mingw-w64-x86-64-posix wine wine64 chromium fonts-noto-color-emoji nodejs npm
            clang libclang-rt-14-dev python3-pefile python3-dotenv ccache)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# nodejs from another source brings its own npm.
if [[ " ${missing[*]} " == *" npm "* ]] && command -v npm >/dev/null; then
  missing=("${missing[@]/npm/}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" != "--run-only" ] && [ -f tests/browser/package-lock.json ]; then
  if [ ! -d tests/browser/node_modules ]; then
    (cd tests/browser && npm ci --no-audit --no-fund)
  fi
fi
