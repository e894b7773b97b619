#!/usr/bin/env bash
# Pictures of the twelve skins: the real program under Xvfb against the
# offline demo, a search made, then each skin chosen in the selector in turn
# and the search window saved; all twelve on one contact sheet. Also the
# chapter window and a message box in two skins.
#   scripts/skin-sheet.sh [FOLDER]     (default: docs/)
# TOVI_SKIN_PAIRS="1 7" names the skins of those two pictures. With
# TOVI_SKIN_SHOTS=1 the search window in each skin is kept too, as
# FOLDER/skin-N.png, and for each of those skins the hot list and the whole
# screen with a menu open are saved (skin-N-hot.png, skin-N-menu.png).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVI_BUILD_DIR:-$root/build}
out=${1:-$root/docs}
mkdir -p "$out"
names=(彩虹 中国风 Mac Areo 积木 Win10 FlatUI Dogmax QQTalk Photo 助手 金属灰)

work=$(mktemp -d)
cp "$build/src/tovi" "$work/tovi"
source "$root/scripts/xvfb.sh"
start_xvfb 1920x1080x24
"$build/tests/tovi-demo-sites" --settings "$work/data.ini" >"$work/demo.log" 2>&1 &
demo=$!
program=
trap 'kill $program $demo $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q ready "$work/demo.log" && break; sleep 0.1; done

window_of_size() {
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name "" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$id")"
      if [ "${WIDTH}x${HEIGHT}" = "$1" ]; then echo "$id"; return 0; fi
    done
    sleep 0.1
  done
  return 1
}
shoot() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
}
# Chooses skin $1 in the selector: opened, to the top, then down.
choose_skin() {
  xdotool mousemove --window "$main" 815 516 click 1
  sleep 0.4
  xdotool key Home
  for _ in $(seq "$1"); do xdotool key Down; done
  xdotool key Return
  sleep 0.8
}

"$work/tovi" >"$work/tovi.log" 2>&1 &
program=$!
main=$(window_of_size 880x570) || { echo "the search window did not appear" >&2; exit 1; }
sleep 0.5
xdotool mousemove --window "$main" 400 28 click 1
sleep 0.3
xdotool type --delay 30 "xinghe"
xdotool mousemove --window "$main" 715 28 click 1
sleep 1.5
xdotool mousemove --window "$main" 200 82 click 1
sleep 0.3

shots=()
for i in "${!names[@]}"; do
  choose_skin "$i"
  shoot "$main" "$work/skin-$i.png"
  shots+=(-label "$i ${names[$i]}" "$work/skin-$i.png")
done
montage -font Noto-Sans-CJK-SC -pointsize 18 "${shots[@]}" -tile 3x4 -geometry 440x285+6+6 \
  -background '#dddddd' "$out/skins.png"
echo "saved $out/skins.png"
if [ "${TOVI_SKIN_SHOTS:-}" = 1 ]; then
  cp "$work"/skin-[0-9]*.png "$out/"
fi

# The chapter window and a message box ("复制链接" says the link was
# copied) in two skins.
for i in ${TOVI_SKIN_PAIRS:-1 7}; do
  choose_skin "$i"
  xdotool mousemove --window "$main" 200 82 click 3
  sleep 0.5
  xdotool key Down Return  # 查看章节
  chapters=$(window_of_size 468x451) || { echo "no chapter window" >&2; exit 1; }
  sleep 0.8
  shoot "$chapters" "$out/skin-$i-chapters.png"
  xdotool key --window "$chapters" alt+F4 2>/dev/null || true
  xdotool windowclose "$chapters" 2>/dev/null || xdotool windowkill "$chapters" 2>/dev/null || true
  sleep 0.5
  xdotool mousemove --window "$main" 200 82 click 3
  sleep 0.5
  xdotool key Down Down Down Return  # 复制链接
  sleep 0.8
  box=$(xdotool search --onlyvisible --name "系统提示" 2>/dev/null | head -n 1)
  [ -n "$box" ] && shoot "$box" "$out/skin-$i-message.png"
  xdotool key Return
  sleep 0.5
  echo "saved $out/skin-$i-chapters.png $out/skin-$i-message.png"
  [ "${TOVI_SKIN_SHOTS:-}" = 1 ] || continue
  xdotool mousemove --window "$main" 105 516 click 1  # 没书看？点点我试试
  # Kept open beside the search window (it cannot be closed without a
  # window manager); the button brings it forward next time.
  if hot=$(window_of_size 750x415); then
    xdotool windowmove "$hot" 1000 50
    sleep 1
    xdotool mousemove --window "$hot" 120 48 click 1  # a book
    sleep 1.2
    xdotool mousemove --window "$hot" 300 150
    sleep 0.3
    shoot "$hot" "$out/skin-$i-hot.png"
  fi
  xdotool mousemove --window "$main" 200 100 click 3
  sleep 0.5
  xdotool key Down
  sleep 0.3
  import -window root -crop 1000x700+0+0 +repage "$out/skin-$i-menu.png"
  xdotool key Escape
  sleep 0.3
done
