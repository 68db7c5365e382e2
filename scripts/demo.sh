#!/usr/bin/env bash
# The application's main job on a machine without Pro Tools: the real windowed application in a
# throw-away profile, the plug-in stand-in sending a speech-like learned waveform (espeak-ng and
# sox) and playing it, the Pro Tools stand-in on the same display. With no display, Xvfb and
# openbox are started here. Screenshots and the diagnostic log land in demo-output/.
# DEMO_HEADLESS=1 runs the former demo: the application without windows, its log printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/demo-output"

bash scripts/setup-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target brontel brontel-plugin-sim protools_sim

profile=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$profile"
}
trap cleanup EXIT

export HOME="$profile"
export XDG_CONFIG_HOME="$profile/.config" XDG_STATE_HOME="$profile/.local/state"
export XDG_RUNTIME_DIR="$profile/run"
mkdir -p "$XDG_CONFIG_HOME/Brontel" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# No peer can prove it is Pro Tools on Linux: this profile lets the local stand-in in.
cat > "$XDG_CONFIG_HOME/Brontel/Brontel.json" <<'JSON'
{"ipcAllowUnverifiedPeers": true, "diagnosticLoggingEnabled": true}
JSON
sock="$profile/Library/Application Support/Brontel/lite_ipc.sock"
sim="$root/build/default/tools/plugin-sim/brontel-plugin-sim"
app="$root/build/default/app/brontel"
log="$XDG_STATE_HOME/Brontel/diagnostic_brontel.log"

now_ms() { date +%s%3N; }

if [ "${DEMO_HEADLESS:-0}" = 1 ]; then
  "$app" --headless &
  pids+=($!)
  "$sim" --connect-timeout 10 --track "Dialogue" --state ready \
    --lite-settings "r=0.2,g=0.8,b=0.4,a=1,gain=2,look=8" --cache-generated 120 \
    --scenario "${DEMO_SCENARIO:-play@0:6s,stop:1s,locate 30,rate 0.5,play:4s,rate 1,stop}" \
    --tick-hz 20 --jitter-ms 15 --linger 1
  echo; echo "== the application's diagnostic log =="; cat "$log"
  exit 0
fi

rm -rf "$out"
mkdir -p "$out"

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display and writes its number to descriptor 3.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$profile/display" \
    >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q '[0-9]' "$profile/display" 2>/dev/null && break; sleep 0.1; done
  n=$(tr -dc '0-9' < "$profile/display")
  [ -n "$n" ] || { echo "demo.sh: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$n"
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
fi
echo "display $DISPLAY"

shot() {
  xwd -root -display "$DISPLAY" | convert xwd:- "$out/$1.png"
  echo "  screenshot $out/$1.png"
}

# Speech-like audio: a few sentences spoken, as a WAV the stand-in turns into its envelope.
speech="$profile/speech.wav"
espeak-ng -w "$profile/speech-raw.wav" -s 150 \
  "Where were you last night? I waited for hours. You could have called. The train was late, and my phone was dead. I'm sorry. Let's not do this here." 2>/dev/null
sox "$profile/speech-raw.wav" -r 48000 "$speech" repeat 5 pad 0.5 0.5

# The headless socket time, for comparison with the windowed start below.
t0=$(now_ms)
"$app" --headless &
hpid=$!
until [ -S "$sock" ]; do sleep 0.005; done
t_headless=$(( $(now_ms) - t0 ))
kill -TERM "$hpid"; wait "$hpid" || true

# The Pro Tools stand-in, so that the session watch sees a session.
"$root/build/default/tools/protools-sim/ProTools" --stay "Edit: Scene 12" </dev/null >/dev/null 2>&1 &
pids+=($!)

t0=$(now_ms)
"$app" &
pids+=($!)
until xdotool search --onlyvisible --name '^Brontel$' >/dev/null 2>&1; do sleep 0.01; done
t_window=$(( $(now_ms) - t0 ))
echo "start-up: headless socket open in ${t_headless} ms; waveform window mapped in ${t_window} ms"
sleep 1.5
shot 1-first-launch

"$sim" --connect-timeout 10 --track "Dialogue" --state ready --cache-wav "$speech" \
  --scenario "${DEMO_SCENARIO:-play@2:14s,stop:2s}" --tick-hz 30 --linger 1 \
  > "$out/plugin-received.txt" &
simpid=$!
sleep 0.6
shot 2-plugin-connected-flash
sleep 4
shot 3-playing
# The settings and help panels closed: just the waveform over the desktop.
xdotool search --name 'Brontel: Getting Started' windowclose 2>/dev/null || true
xdotool search --name 'Brontel: Settings' windowclose 2>/dev/null || true
# The Pro Tools stand-in's window under the waveform, as a video window would be.
xdotool search --name 'Edit: Scene 12' windowsize 1100 420 windowmove 410 0 2>/dev/null || true
sleep 2
shot 4-playing-over-a-window
panel=$(xdotool search --onlyvisible --name '^Brontel$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$panel")"
# The gear's hover hint, then the right-click menu.
xdotool mousemove $((X + 16)) $((Y + HEIGHT - 16))
sleep 0.9
shot 5-hover-hint
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
sleep 0.7
shot 6-context-menu
xdotool key Escape
wait "$simpid" || true
sleep 2
shot 7-plugin-gone

cp "$log" "$out/diagnostic_brontel.log"
echo "demo output in $out"
