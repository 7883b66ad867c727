#!/usr/bin/env bash
# Builds the fuzz targets into build-fuzz/ and runs each one on its seed
# corpus and its saved regressions.
#
#   fuzz/run.sh [--no-build] [runs] [seconds] [target...]
#   fuzz/run.sh --build-only [target...]
#
# --no-build    run the targets as they were built
# --build-only  build the targets and run none
# runs          inputs to try per target, -1 for no limit (default 200000)
# seconds       time limit per target (default 60)
# target        only these targets (default: all)
#
# FUZZ_BUILD names another build folder than build-fuzz/. Prints one line per
# target and exits non-zero when any target fails.
set -euo pipefail

build_step=yes
run_step=yes
case ${1:-} in
  --build-only) run_step=no; shift ;;
  --no-build) build_step=no; shift ;;
esac
if [[ $run_step == yes ]]; then
  runs=${1:-200000}
  seconds=${2:-60}
  shift $(( $# < 2 ? $# : 2 ))
  if ! [[ $runs =~ ^(-1|[0-9]+)$ && $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: fuzz/run.sh [--no-build] [runs] [seconds] [target...]" >&2
    echo "       fuzz/run.sh --build-only [target...]" >&2
    exit 2
  fi
fi

fuzz=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${FUZZ_BUILD:-$(dirname "$fuzz")/build-fuzz}
targets=("$@")
if (( ${#targets[@]} == 0 )); then
  targets=(settings_file settings_body line_splitter request_gate json_reply usage_line keeper_frame)
fi

mkdir -p "$build/logs"
if [[ $build_step == yes ]]; then
  configure=(-DCMAKE_CXX_COMPILER=clang++)
  # Through ccache when there is one, as the launcher's builds.
  if command -v ccache >/dev/null; then
    configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  if ! { cmake -S "$fuzz" -B "$build" -G Ninja "${configure[@]}" &&
         cmake --build "$build" --target "${targets[@]}"; } >"$build/logs/build.log" 2>&1; then
    echo "build failed; the end of $build/logs/build.log:"
    tail -n 30 "$build/logs/build.log"
    exit 1
  fi
fi
if [[ $run_step == no ]]; then
  exit 0
fi
for target in "${targets[@]}"; do
  if [[ ! -x $build/$target ]]; then
    echo "$target is not built in $build: run fuzz/run.sh --build-only first" >&2
    exit 1
  fi
done

# A failed UBSan check aborts, and its report should say where it came from.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

failed=0
for target in "${targets[@]}"; do
  # libFuzzer adds what it finds to the first corpus folder; the seeds in the
  # repository stay as they are.
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  log=$build/logs/$target.log
  rm -rf "$corpus"
  mkdir -p "$corpus" "$artifacts"
  for seeds in "$fuzz/corpus/$target" "$fuzz/regressions/$target"; do
    if [[ -d $seeds ]]; then
      find "$seeds" -maxdepth 1 -type f -exec cp {} "$corpus/" \;
    fi
  done

  options=(-runs="$runs" -max_total_time="$seconds" -timeout=30
           -print_final_stats=1 -artifact_prefix="$artifacts/"
           # Long streams make some inputs a thousand times slower than
           # others; scheduling by run time keeps them from eating the budget.
           -entropic_scale_per_exec_time=1)
  if [[ -f $fuzz/dict/$target.dict ]]; then
    options+=(-dict="$fuzz/dict/$target.dict")
  fi
  status=0
  "$build/$target" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?

  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [[ -z $executed ]]; then
    executed=$(sed -n 's/^#\([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
  fi
  executed=${executed:-0}

  if (( status == 0 )); then
    result=passed
    if [[ $runs != -1 ]] && (( executed < runs )); then
      result="passed (stopped by the ${seconds} s limit)"
    fi
    printf '%-14s %10s runs  %s\n' "$target" "$executed" "$result"
  else
    failed=1
    input=$(sed -n "s/.*Test unit written to \(.*\)$/\1/p" "$log" | tail -n 1)
    printf '%-14s %10s runs  FAILED (exit %d)%s\n' "$target" "$executed" "$status" \
      "${input:+, input saved as $input}"
    grep -m 1 -E 'property broken|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' \
      "$log" | sed 's/^/  /' || true
    echo "---- the end of $log:"
    tail -n 25 "$log"
    echo "----"
  fi
done
exit "$failed"
