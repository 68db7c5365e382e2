#!/usr/bin/env bash
# Pictures of the settings, help, learning overlay and FAQ windows, as a user sees them, in
# demo-output/. Starts its own X server when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target brontel-ui-preview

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
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if kill -0 "$xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then export DISPLAY=":$n"; break; fi
    xvfb_pid=""
  done
  [ -n "${DISPLAY:-}" ] || { echo "demo-windows.sh: could not start Xvfb" >&2; exit 1; }
fi

out="$root/demo-output"
mkdir -p "$out"
preview="$root/build/default/ui/brontel-ui-preview"
run() { "$preview" "$@" 2> >(grep -v XDG_RUNTIME_DIR >&2); }

run --window settings --shot "$out/settings.png"
run --window settings-sync --shot "$out/settings-sync-offset.png"
run --window settings-colors --screen-shot "$out/settings-color-editor.png"
run --window help --shot "$out/help.png"
run --window learning --shot "$out/learning-overlay.png"
run --window summary --shot "$out/learning-summary.png"
run --window summary-failed --shot "$out/learning-summary-failed.png"
run --window faq --data-dir "$root/build/default/share/brontel" --shot "$out/faq.png"
ls -1 "$out"
