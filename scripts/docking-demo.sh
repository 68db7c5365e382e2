#!/usr/bin/env bash
# Docking by hand: the windowed application in a throw-away profile and the Pro Tools stand-in with
# its video window, driven through the stand-in's standard input. The waveform is docked by a click
# on its pin, the video window is moved, resized, closed and re-created, and the band follows;
# screenshots and the diagnostic log's docking lines land in docking-output/. With no display, Xvfb
# and openbox are started here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/docking-output"

bash scripts/setup-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target brontel protools_sim

profile=$(mktemp -d)
pids=()
cleanup() {
  exec 7>&- 2>/dev/null || true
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
cat > "$XDG_CONFIG_HOME/Brontel/Brontel.json" <<'JSON'
{"hasLaunchedBefore": true, "diagnosticLoggingEnabled": true}
JSON
app="$root/build/default/app/brontel"
log="$XDG_STATE_HOME/Brontel/diagnostic_brontel.log"

rm -rf "$out"
mkdir -p "$out"

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$profile/display" \
    >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q '[0-9]' "$profile/display" 2>/dev/null && break; sleep 0.1; done
  n=$(tr -dc '0-9' < "$profile/display")
  [ -n "$n" ] || { echo "docking-demo.sh: Xvfb did not start" >&2; exit 1; }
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

# The stand-in reads its commands from a fifo kept open on descriptor 7.
mkfifo "$profile/protools.in"
"$root/build/default/tools/protools-sim/ProTools" --stay "Edit: Scene 12" \
  <"$profile/protools.in" >"$profile/protools.out" 2>&1 &
pids+=($!)
exec 7>"$profile/protools.in"
protools() {
  echo "$*" >&7
  sleep 0.5
}
protools video open 300 150 1280 720

"$app" &
pids+=($!)
until xdotool search --onlyvisible --name '^Brontel$' >/dev/null 2>&1; do sleep 0.01; done
sleep 1.5
panel=$(xdotool search --onlyvisible --name '^Brontel$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$panel")"
shot 1-undocked
# The pin, to the right of the gear at the bottom-left.
xdotool mousemove $((X + 56)) $((Y + HEIGHT - 16)) click 1
sleep 1
xdotool mousemove 5 5
sleep 0.5
shot 2-docked
protools video move 500 250
sleep 0.5
shot 3-video-moved
protools video resize 960 540
sleep 0.5
shot 4-video-resized
protools video close
sleep 0.5
shot 5-video-closed
protools video open 200 100 1280 720
sleep 0.5
shot 6-video-back
protools raise 0
sleep 0.5
shot 7-edit-window-raised

echo "stacking, bottom to top: $(xprop -root _NET_CLIENT_LIST_STACKING | cut -d'#' -f2)"
echo "== docking lines of the diagnostic log =="
grep -E "Accrochage|activateProTools" "$log" | cut -d']' -f2- | tee "$out/docking-log.txt"
cp "$log" "$out/diagnostic_brontel.log"
echo "docking output in $out"
