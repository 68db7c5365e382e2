#!/usr/bin/env bash
# The application's main job on a machine without Pro Tools: the application runs without windows
# in a throw-away profile, the plug-in stand-in connects, sends a session, a learned waveform and
# a transport scenario, and the application's diagnostic log is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target brontel brontel-plugin-sim

profile=$(mktemp -d)
app_pid=""
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  rm -rf "$profile"
}
trap cleanup EXIT

export HOME="$profile"
export XDG_CONFIG_HOME="$profile/.config" XDG_STATE_HOME="$profile/.local/state"
mkdir -p "$XDG_CONFIG_HOME/Brontel"
# No peer can prove it is Pro Tools on Linux: this profile lets the local stand-in in.
cat > "$XDG_CONFIG_HOME/Brontel/Brontel.json" <<'JSON'
{"ipcAllowUnverifiedPeers": true, "diagnosticLoggingEnabled": true}
JSON

"$root/build/default/app/brontel" --headless &
app_pid=$!

echo "== plug-in stand-in: what the application sends =="
"$root/build/default/tools/plugin-sim/brontel-plugin-sim" --connect-timeout 10 \
  --track "Dialogue" --state ready \
  --lite-settings "r=0.2,g=0.8,b=0.4,a=1,gain=2,look=8" \
  --cache-generated 120 \
  --scenario "${DEMO_SCENARIO:-play@0:6s,stop:1s,locate 30,rate 0.5,play:4s,rate 1,stop}" \
  --tick-hz 20 --jitter-ms 15 --linger 1

kill -TERM "$app_pid"
wait "$app_pid" || true
app_pid=""
sock="$profile/Library/Application Support/Brontel/lite_ipc.sock"
[ -e "$sock" ] && echo "socket file left behind!" >&2

echo
echo "== the application's diagnostic log =="
cat "$XDG_STATE_HOME/Brontel/diagnostic_brontel.log"
