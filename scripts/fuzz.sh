#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each one for a bounded time on its
# seed corpus from fuzz/corpus/<target>/. New inputs the fuzzer finds go to build/fuzz/corpus/, not
# into the source tree; a crashing input is kept in build/fuzz/artifacts/ and fails the script.
#   FUZZ_SECONDS  seconds per target (default 36: every target, three minutes in all)
#   FUZZ_TARGETS  space-separated subset of targets to run (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${FUZZ_SECONDS:-36}
JOBS=${JOBS:-2}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers -j "$JOBS"

targets=${FUZZ_TARGETS:-}
if [ -z "$targets" ]; then
  for bin in build/fuzz/fuzz/fuzz_*; do
    [ -f "$bin" ] && [ -x "$bin" ] && targets+=" $(basename "$bin")"
  done
fi
[ -n "$targets" ] || { echo "fuzz.sh: no fuzz targets were built" >&2; exit 1; }

mkdir -p build/fuzz/artifacts
failed=()
for name in $targets; do
  seeds=fuzz/corpus/$name
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  corpora=("$work")
  [ -d "$seeds" ] && corpora+=("$seeds")
  echo "== $name: ${SECONDS_PER_TARGET}s"
  if ! "build/fuzz/fuzz/$name" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/artifacts/$name-" "${corpora[@]}" \
      > "build/fuzz/$name.log" 2>&1; then
    failed+=("$name")
    tail -n 60 "build/fuzz/$name.log" >&2
  else
    grep -E "^stat::(number_of_executed_units|peak_rss_mb)|^Done" "build/fuzz/$name.log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failures in ${failed[*]} (inputs in build/fuzz/artifacts/)" >&2
  exit 1
fi
echo "fuzz.sh: all targets ran clean"
