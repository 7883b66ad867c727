#!/usr/bin/env bash
# Builds the launcher for Linux and, cross-built with mingw-w64, for Windows,
# then runs every test of both through one ctest run: unit tests, black-box
# tests (the .exe under wine), and the dashboard in Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build-win
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WINDOWS_BUILD="$PWD/build-win"
cmake --build build
cd build
ctest --output-on-failure
