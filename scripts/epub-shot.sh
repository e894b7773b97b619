#!/usr/bin/env bash
# Opens an EPUB book that tovi-cli wrote in a real EPUB reader (Foliate)
# under Xvfb and saves a picture of it into FOLDER (default: docs/) as
# epub-reader.png: the first chapter, and the book's table of contents.
# The book is downloaded from the offline demo's sites. Installs Foliate,
# Xvfb, xdotool, ImageMagick and D-Bus when they are missing; builds tovi-cli
# and the demo sites when they are not built yet.
#   scripts/epub-shot.sh [FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVI_BUILD_DIR:-$root/build}
out=${1:-$root/docs}
mkdir -p "$out"

missing=()
command -v foliate >/dev/null || missing+=(foliate)
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v import >/dev/null || missing+=(imagemagick)
command -v dbus-daemon >/dev/null || missing+=(dbus-daemon)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ! -x "$build/src/tovi-cli" ] || [ ! -x "$build/tests/tovi-demo-sites" ]; then
  "$root/scripts/build.sh" --target tovi-cli --target tovi-demo-sites
fi

work=$(mktemp -d)
demo= xvfb= bus= reader=
trap 'kill $reader $bus $xvfb $demo 2>/dev/null; rm -rf "$work"' EXIT

# The book: the demo's first source, its first search result, as an EPUB.
"$build/tests/tovi-demo-sites" --settings "$work/data.ini" >"$work/demo.log" 2>&1 &
demo=$!
for _ in $(seq 100); do grep -q ready "$work/demo.log" && break; sleep 0.1; done
cli=("$build/src/tovi-cli" --settings "$work/data.ini")
link=$("${cli[@]}" search 1 星河 | head -n 1 | cut -f 4)
book=$("${cli[@]}" download 1 "$link" --name 星河长歌 --author 南山客 --dir "$work" \
  --format epub 2>/dev/null)
[ -f "$book" ] || { echo "tovi-cli wrote no book" >&2; exit 1; }
echo "wrote $book"

# The reader on a screen of its own, with a home, settings and session bus
# of its own, so nothing of the user's is read or changed.
source "$root/scripts/xvfb.sh"
start_xvfb 1100x760x24
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
export XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_RUNTIME_DIR=$work/run NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
bus_info=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
DBUS_SESSION_BUS_ADDRESS=$(echo "$bus_info" | sed -n 1p)
bus=$(echo "$bus_info" | sed -n 2p)
export DBUS_SESSION_BUS_ADDRESS
sleep 1
foliate "$book" >"$work/reader.log" 2>&1 &
reader=$!

window=
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name "星河长歌" 2>/dev/null | head -n 1) &&
    [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the reader's window did not appear" >&2; cat "$work/reader.log" >&2; exit 1; }
sleep 6  # the book is laid out by a web view: give it time
eval "$(xdotool getwindowgeometry --shell "$window")"
shoot() {
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"
}
# The cover first; one page on is the first chapter. The pointer at the
# top shows the header bar with the book's title.
xdotool windowfocus "$window" 2>/dev/null || true
xdotool key --window "$window" Right
sleep 3
xdotool mousemove --window "$window" $((WIDTH / 2)) 10
sleep 2
shoot "$work/chapter.png"
# The header bar's first button opens the table of contents.
xdotool mousemove --window "$window" 28 27 click 1
sleep 2
shoot "$work/contents.png"
convert "$work/chapter.png" "$work/contents.png" +append -resize 1500x "$out/epub-reader.png"
echo "saved $out/epub-reader.png"
