#!/usr/bin/env bash
# Builds the launcher and runs it on the demo bots in examples/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --run-only
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF
cmake --build build-run --target kestrel-launcher
cd examples/demo
exec ../../build-run/kestrel-launcher
