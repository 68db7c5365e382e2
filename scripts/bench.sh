#!/usr/bin/env bash
# Builds the benchmarks (preset "bench", Release) and runs every benchmark program.
# Extra arguments go to each program (e.g. --benchmark_filter=Cache --benchmark_repetitions=5).
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-2}
cmake --preset bench >/dev/null
cmake --build --preset bench --target benchmarks -j "$JOBS"

ran=0
for bin in build/bench/bench/*; do
  [ -f "$bin" ] && [ -x "$bin" ] || continue
  echo "== $(basename "$bin")"
  "$bin" "$@"
  ran=$((ran + 1))
done
[ "$ran" -gt 0 ] || { echo "bench.sh: no benchmark programs were built" >&2; exit 1; }
