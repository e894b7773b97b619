#!/usr/bin/env bash
# Starts the real program under Xvfb against the offline demo, searches, and
# saves screenshots of the search window with its results, of the chapter
# window, of the details window and of the hot list into FOLDER (default:
# docs/).
#   scripts/screenshot.sh [FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVI_BUILD_DIR:-$root/build}
out=${1:-$root/docs}
mkdir -p "$out"

work=$(mktemp -d)
cp "$build/src/tovi" "$work/tovi"          # its own folder, so its own data.ini
source "$root/scripts/xvfb.sh"
start_xvfb 1024x700x24
"$build/tests/tovi-demo-sites" --settings "$work/data.ini" >"$work/demo.log" 2>&1 &
demo=$!
trap 'kill $program $demo $xvfb 2>/dev/null; rm -rf "$work"' EXIT
program=
for _ in $(seq 100); do grep -q ready "$work/demo.log" && break; sleep 0.1; done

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
# Source 1 (whose books have details): open the selector, one item up, Enter.
xdotool mousemove --window "$window" 815 24 click 1
sleep 0.5
xdotool key Up Return
sleep 0.3
xdotool mousemove --window "$window" 715 28 click 1
sleep 2
# Saves window $1 (cut from the whole screen: no frames under Xvfb) as $2.
shoot() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
  echo "saved $2"
}
shoot "$window" "$out/main-window.png"

# The visible window of the given size ("WIDTHxHEIGHT").
window_of_size() {
  for id in $(xdotool search --onlyvisible --name "" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    if [ "${WIDTH}x${HEIGHT}" = "$1" ]; then echo "$id"; return 0; fi
  done
  return 1
}

# Select the first result; its context menu's "书籍详情" opens the details.
xdotool mousemove --window "$window" 200 82 click 1
sleep 0.3
xdotool click 3
sleep 0.5
xdotool key Down Down Return
sleep 2
details=$(window_of_size 525x400) || { echo "the details window did not appear" >&2; exit 1; }
shoot "$details" "$out/book-window.png"
# Its red close box.
xdotool mousemove --window "$details" 512 12 click 1
sleep 0.5

# "查看章节" opens the chapter window.
xdotool mousemove --window "$window" 200 82 click 3
sleep 0.5
xdotool key Down Return
sleep 2
chapters=$(window_of_size 468x451) || { echo "the chapter window did not appear" >&2; exit 1; }
shoot "$chapters" "$out/chapter-window.png"

# The hot list, a book chosen in it.
xdotool mousemove --window "$window" 105 516 click 1  # 没书看？点点我试试
hot=$(window_of_size 750x415) || { echo "the hot list did not appear" >&2; exit 1; }
sleep 1
xdotool mousemove --window "$hot" 120 48 click 1  # the second book
sleep 1.5
shoot "$hot" "$out/hot-list-window.png"
