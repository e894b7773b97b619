#!/usr/bin/env bash
# Starts the real program under Xvfb against the offline demo, searches, and
# saves a screenshot of the main window with its results.
#   scripts/screenshot.sh [OUTPUT.png]   (default: docs/main-window.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVI_BUILD_DIR:-$root/build}
out=${1:-$root/docs/main-window.png}
mkdir -p "$(dirname "$out")"

work=$(mktemp -d)
cp "$build/src/tovi" "$work/tovi"          # its own folder, so its own data.ini
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x700x24 >/dev/null 2>&1 &
xvfb=$!
"$build/tests/tovi-demo-sites" --settings "$work/data.ini" >"$work/demo.log" 2>&1 &
demo=$!
trap 'kill $program $demo $xvfb 2>/dev/null; rm -rf "$work"' EXIT
program=
for _ in $(seq 100); do grep -q ready "$work/demo.log" && break; sleep 0.1; done

export DISPLAY=$display
"$work/tovi" >/dev/null 2>&1 &
program=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name "Tovi" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 0.5
xdotool windowactivate --sync "$window" 2>/dev/null || true
# Click into the search box (175..675, 8..48 in the window), type, Enter.
xdotool mousemove --window "$window" 400 28 click 1
sleep 0.3
xdotool type --delay 50 "xinghe"
xdotool key Return
sleep 2
# The window's frame-less area, cut from the whole screen.
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
echo "saved $out"
