#!/usr/bin/env bash
# Builds a release launcher and the benchmark tools, then measures every
# figure beside its reference and prints the table. Not part of the tests.
# Usage: bench/run.sh [startup slowdown pump latency startstop idle many]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --run-only
command -v wrk >/dev/null || { apt-get update -qq && apt-get install -y -qq wrk; }
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
cmake --build build-bench --target kestrel-launcher
mkdir -p build-bench/tools
for tool in sse_client fast_printer; do
  g++ -O2 -std=c++20 -o "build-bench/tools/$tool" "bench/$tool.cpp"
done
LAUNCHER="$PWD/build-bench/kestrel-launcher" BENCH_TOOLS="$PWD/build-bench/tools" \
  python3 bench/bench.py "$@"
