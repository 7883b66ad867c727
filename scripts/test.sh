#!/usr/bin/env bash
# Builds the launcher for Linux, for Windows (cross-built with mingw-w64),
# with clang's lock checking and with sanitizers, then runs every test
# through one ctest run: unit tests, the layers' include checks,
# black-box tests against each build (the .exe under wine), the dashboard in
# Chromium, and bounded fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build-win

# Clang checks every lock annotation; a field used without its lock, or
# locks taken out of order, fail this build.
cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DKESTREL_THREAD_SAFETY=ON
cmake --build build-clang --target kestrel-launcher kestrel_unit_tests

# The sanitizer builds need only the launcher and the unit tests.
for sanitizer in address thread; do
  cmake -S . -B "build-$sanitizer" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_SANITIZE=$sanitizer
  cmake --build "build-$sanitizer" --target kestrel-launcher kestrel_unit_tests
done

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTREL_WINDOWS_BUILD="$PWD/build-win" \
  -DKESTREL_ASAN_BUILD="$PWD/build-address" \
  -DKESTREL_TSAN_BUILD="$PWD/build-thread"
cmake --build build
cd build
ctest --output-on-failure
