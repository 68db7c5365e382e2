#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

# Lets a fresh clone in another folder reuse the compiler cache.
export CCACHE_BASEDIR="$PWD"
# Debug information would otherwise tie each cached object to the folder it was built in.
export CCACHE_NOHASHDIR=1

JOBS=${JOBS:-$(nproc)}
cmake --preset default
cmake --build --preset default -j "$JOBS"

# GUI and OpenGL tests need an X server: start our own when there is none, and stop it after.
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    if kill -0 "$xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      export DISPLAY=":$n"
      break
    fi
    xvfb_pid=""
  done
  [ -n "${DISPLAY:-}" ] || { echo "test.sh: could not start Xvfb" >&2; exit 1; }
fi

ctest --test-dir build/default --output-on-failure -j "$JOBS" --timeout 300
