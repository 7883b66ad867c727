#!/usr/bin/env bash
# The month's soak: bench/soak_month.sh [--seconds S] [--samples FILE], an
# hour (a simulated month at 720x) unless told otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --run-only
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
cmake --build build-bench --target kestrel-launcher
LAUNCHER="$PWD/build-bench/kestrel-launcher" python3 bench/soak_month.py "$@"
