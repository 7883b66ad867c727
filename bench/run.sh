#!/usr/bin/env bash
# Builds a release launcher and the benchmark tools, then measures every
# figure beside its reference and prints the table. Not part of the tests.
# Usage: bench/run.sh [--baseline REV] [startup slowdown pump latency startstop stopend idle many stalled files restarts details control silence usage page]
# "page" is the dashboard under a flooding bot, in Chromium (page_bench.mjs).
# With --baseline, the launcher of git revision REV is built too and every
# figure is measured for both builds in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --run-only
command -v wrk >/dev/null || { apt-get update -qq && apt-get install -y -qq wrk; }
baseline=""
if [ "${1:-}" = "--baseline" ]; then
  baseline=$2
  shift 2
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
cmake --build build-bench --target kestrel-launcher restart_simulation tree_sample
export BASELINE_LAUNCHER=""
if [ -n "$baseline" ]; then
  tree="$PWD/build-bench/baseline-source"
  git worktree remove --force "$tree" 2>/dev/null || rm -rf "$tree"
  git worktree add --detach "$tree" "$baseline" >/dev/null
  trap 'git worktree remove --force "$tree"' EXIT
  cmake -S "$tree" -B build-bench/baseline -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKESTREL_TESTS=OFF >/dev/null
  cmake --build build-bench/baseline --target kestrel-launcher
  BASELINE_LAUNCHER="$PWD/build-bench/baseline/kestrel-launcher"
fi
mkdir -p build-bench/tools
for tool in sse_client fast_printer; do
  g++ -O2 -std=c++20 -o "build-bench/tools/$tool" "bench/$tool.cpp"
done
cp build-bench/restart_simulation build-bench/tree_sample build-bench/tools/
LAUNCHER="$PWD/build-bench/kestrel-launcher" BENCH_TOOLS="$PWD/build-bench/tools" \
  python3 bench/bench.py "$@"
if [ $# -eq 0 ] || [[ " $* " == *" page "* ]]; then
  LAUNCHER="$PWD/build-bench/kestrel-launcher" node bench/page_bench.mjs
fi
