#!/usr/bin/env bash
# The waveform view in a plain window, fed by the plug-in stand-in playing a transport scenario,
# in a throw-away profile with the diagnostic log on; prints the log's "CADENCE" and "GEO" lines
# at the end. Starts its own Xvfb when there is no display.
#   SECONDS_TO_RUN=60 SCENARIO="stop 100:2s,play:10s,stop" SHOT=shot.png bash scripts/waveform-view.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
run_seconds=${SECONDS_TO_RUN:-20}
scenario=${SCENARIO:-"stop 100:2s,play:8s,stop 400:1.5s,play:8s,stop"}

cmake --preset default >/dev/null
cmake --build --preset default -j "${JOBS:-2}" --target brontel-waveform-view brontel-plugin-sim

profile=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$profile"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 150 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
    export DISPLAY=":$n"
    break
  done
fi

export HOME="$profile"
export XDG_CONFIG_HOME="$profile/.config" XDG_STATE_HOME="$profile/.local/state"
mkdir -p "$XDG_CONFIG_HOME/Brontel"
cat > "$XDG_CONFIG_HOME/Brontel/Brontel.json" <<'JSON'
{"ipcAllowUnverifiedPeers": true, "diagnosticLoggingEnabled": true}
JSON

shot_args=()
[ -n "${SHOT:-}" ] && shot_args=(--screenshot "$(realpath -m "$SHOT")")
"$root/build/default/tools/waveform-view/brontel-waveform-view" \
  --quit-after $((run_seconds + 3)) "${shot_args[@]}" "$@" &
view_pid=$!
pids+=("$view_pid")
sleep 1.5
"$root/build/default/tools/plugin-sim/brontel-plugin-sim" --connect-timeout 10 \
  --track "Dialogue" --state ready --cache-generated 3600 \
  --scenario "$scenario" --tick-hz 20 --jitter-ms 15 --linger 1 >/dev/null &
pids+=($!)
wait "$view_pid" || true

echo "== display link, CADENCE and GEO lines of the diagnostic log =="
grep -E "lien d'affichage|CADENCE|GEO|RENDU|TUILE|PIPELINE" \
  "$XDG_STATE_HOME/Brontel/diagnostic_brontel.log" | sed 's/^[^]]*\] //'
