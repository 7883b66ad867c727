#!/usr/bin/env bash
# Builds the launcher for Linux, for Windows (cross-built with mingw-w64),
# with clang's lock checking and with sanitizers, and the fuzz targets, then
# runs every test through one ctest run, side by side on every core: unit
# tests, the layers' include checks, black-box tests against each build (the
# .exe under wine), the dashboard in Chromium, and bounded fuzzing. Ends by
# printing how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The budget the whole command should stay within: past it, the end of the
# printout says so, while there is still margin to CI's limit.
budget_minutes=40
begun=$SECONDS
stage_names=()
stage_seconds=()
ctest_log=$(mktemp)

minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

# stage <name> <command...>: runs the command and notes how long it took,
# also when it fails (the failure then ends the script). The command runs
# where `set -e` does not reach, so a function given here chains its steps
# with &&.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  stage_names+=("$name")
  stage_seconds+=($((SECONDS - start)))
  return "$status"
}

print_times() {
  local status=$? total=$((SECONDS - begun)) i
  echo
  echo "Time taken by each stage (minutes:seconds):"
  for i in "${!stage_names[@]}"; do
    printf '  %-34s %7s\n' "${stage_names[$i]}" "$(minutes "${stage_seconds[$i]}")"
  done
  # ctest's own sums per label: the seconds of all the label's tests added
  # up, which exceeds the wall time they took side by side.
  if grep -q '^Label Time Summary:' "$ctest_log" 2>/dev/null; then
    echo "  tests by label (their tests' seconds added up):"
    sed -n '/^Label Time Summary:/,/^$/{/ = /s/^/    /p}' "$ctest_log"
  fi
  printf '  %-34s %7s\n' "total" "$(minutes "$total")"
  if ((total > budget_minutes * 60)); then
    echo "WARNING: the test command took $(minutes "$total"), more than its budget of" \
         "$budget_minutes minutes: find the stage that grew before CI's limit is reached."
  fi
  rm -f "$ctest_log"
  exit "$status"
}
trap print_times EXIT

stage "setup" scripts/setup.sh

configure=(-G Ninja)
# Two clones may run the command side by side on one machine when each has
# ports of its own for its black-box tests.
if [[ -n "${KESTREL_TEST_PORT_BASE:-}" ]]; then
  configure+=(-DKESTREL_TEST_PORT_BASE="$KESTREL_TEST_PORT_BASE")
fi
if command -v ccache >/dev/null; then
  configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths under the clone are hashed relative to it, and the build folder
  # that debug information names is not hashed at all, so that a clone in
  # another folder compiles from the same cache.
  export CCACHE_BASEDIR=$root
  export CCACHE_NOHASHDIR=true
fi
# build_in <folder> <cmake options...>: configures and builds `targets`.
build_in() {
  local folder=$1
  shift
  cmake -S . -B "$folder" "${configure[@]}" "$@" &&
    cmake --build "$folder" --target "${targets[@]}"
}

targets=(all)
stage "build: Windows .exe (mingw-w64)" \
  build_in build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release

# Clang checks every lock annotation; a field used without its lock, or
# locks taken out of order, fail this build. The check is the build itself:
# no test runs what it makes, so it makes only the launcher.
targets=(kestrel-launcher)
stage "build: clang lock check" \
  build_in build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DKESTREL_THREAD_SAFETY=ON

# The sanitizer builds need only the launcher and the unit tests.
targets=(kestrel-launcher kestrel_unit_tests)
for sanitizer in address thread; do
  stage "build: $sanitizer sanitizer" \
    build_in "build-$sanitizer" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_SANITIZE=$sanitizer
done

stage "build: fuzz targets" fuzz/run.sh --build-only

targets=(all)
stage "build: Linux" \
  build_in build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTREL_WINDOWS_BUILD="$root/build-win" \
    -DKESTREL_ASAN_BUILD="$root/build-address" \
    -DKESTREL_TSAN_BUILD="$root/build-thread" \
    -DKESTREL_FUZZ_BUILD="$root/build-fuzz"

run_tests() {
  (cd build && ctest --output-on-failure -j "$(nproc)") 2>&1 | tee "$ctest_log"
}
stage "tests (ctest -j$(nproc), wall time)" run_tests
