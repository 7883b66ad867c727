#!/usr/bin/env bash
# Soak test: bench/soak.sh [seconds], 600 unless told otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --run-only
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
cmake --build build-bench --target kestrel-launcher
mkdir -p build-bench/tools
g++ -O2 -std=c++20 -o build-bench/tools/sse_client bench/sse_client.cpp
LAUNCHER="$PWD/build-bench/kestrel-launcher" BENCH_TOOLS="$PWD/build-bench/tools" \
  python3 bench/soak.py "$@"
