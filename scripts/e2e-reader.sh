#!/usr/bin/env bash
# The reader end to end, as a user drives it: the real program under Xvfb
# against the offline demo sites, searched, a book's chapters opened, a
# chapter opened in the reader and read aloud. Sound must reach the audio
# server's null sink while reading and stop with "停止". Needs a PulseAudio
# server with the sink "tovi_null" (run it through scripts/with-null-sink.sh).
# With a FOLDER, also saves pictures of the reader in its three themes.
#   scripts/with-null-sink.sh scripts/e2e-reader.sh [BUILD_FOLDER] [FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${TOVI_BUILD_DIR:-$root/build}}
shots=${2:-}
for tool in Xvfb xdotool parecord import; do
  command -v $tool >/dev/null || { echo "e2e-reader: $tool is missing, skipped"; exit 77; }
done
pactl list short sinks 2>/dev/null | grep -q tovi_null || { echo "e2e-reader: no null sink, skipped"; exit 77; }

work=$(mktemp -d)
cp "$build/src/tovi" "$work/tovi"  # its own folder, so its own data.ini
source "$root/scripts/xvfb.sh"
start_xvfb 1280x900x24
"$build/tests/tovi-demo-sites" --settings "$work/data.ini" >"$work/demo.log" 2>&1 &
demo=$!
program=
# The processes go first (the program writes into its home, the work folder,
# as it ends), then the folder.
trap 'kill $program $demo $xvfb 2>/dev/null; wait $program $demo 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q ready "$work/demo.log" && break; sleep 0.1; done

# Says what failed, with the program's last words if it said any.
fail() {
  echo "e2e-reader: $*" >&2
  if [ -s "$work/tovi.log" ]; then tail -n 20 "$work/tovi.log" | sed 's/^/  tovi: /' >&2; fi
  kill -0 "$xvfb" 2>/dev/null || echo "  Xvfb on $DISPLAY had ended" >&2
  exit 1
}
# The visible window of the given size ("WIDTHxHEIGHT").
window_of_size() {
  for _ in $(seq 300); do
    for id in $(xdotool search --onlyvisible --name "" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$id")"
      if [ "${WIDTH}x${HEIGHT}" = "$1" ]; then echo "$id"; return 0; fi
    done
    sleep 0.1
  done
  return 1
}
# The loudest sample the null sink plays over $1 seconds.
loudest() {
  timeout "$1" parecord --device=tovi_null.monitor --raw --format=s16le --channels=1 \
    --rate=22050 "$work/rec.raw" 2>/dev/null || true
  od -An -v -td2 -w2 "$work/rec.raw" | awk '{v = $1 < 0 ? -$1 : $1; if (v > m) m = v} END {print m + 0}'
}
# What the null sink plays over $1 seconds, the recorder's first fifth of a
# second left out: "LOUDEST LONGEST", the loudest sample and the longest
# silence in milliseconds (50 ms steps). Speech pauses between phrases for
# about half a second; a voice that has run dry is silent far longer.
listen() {
  timeout "$1" parecord --device=tovi_null.monitor --raw --format=s16le --channels=1 \
    --rate=22050 "$work/rec.raw" 2>/dev/null || true
  od -An -v -td2 -w2 "$work/rec.raw" | awk -v step=1102 '
    NR > 4410 {
      v = $1 < 0 ? -$1 : $1; if (v > m) m = v; if (v > loudest) loudest = v
      if (++n == step) { run = m < 300 ? run + 1 : 0; if (run > longest) longest = run; n = 0; m = 0 }
    }
    END { print loudest + 0, longest * 50 }'
}

# Its own home, so "下载本章" saves into the work folder.
HOME=$work "$work/tovi" >"$work/tovi.log" 2>&1 &
program=$!
# A screen that went away under the program is a fault of the machine, not
# of the program: once, on a screen of its own again.
sleep 1
if ! kill -0 $program 2>/dev/null && grep -q "could not connect to display" "$work/tovi.log"; then
  echo "e2e-reader: the program could not reach $DISPLAY; again on a new screen" >&2
  kill $xvfb 2>/dev/null || true
  start_xvfb 1280x900x24
  HOME=$work "$work/tovi" >"$work/tovi.log" 2>&1 &
  program=$!
fi
main=$(window_of_size 880x570) || fail "the search window did not appear"
sleep 0.5
xdotool mousemove --window "$main" 400 28 click 1
sleep 0.3
xdotool type --delay 30 "xinghe"
xdotool mousemove --window "$main" 815 24 click 1  # the source list: one up to 书源一
sleep 0.5
xdotool key Up Return
sleep 0.3
xdotool mousemove --window "$main" 715 28 click 1  # 搜索
sleep 1.5
xdotool mousemove --window "$main" 200 82 click 1  # the first result
sleep 0.3
xdotool click 3
sleep 0.5
xdotool key Down Return  # 查看章节
chapters=$(window_of_size 468x451) || fail "the chapter window did not appear"
sleep 0.5
xdotool mousemove --window "$chapters" 150 32 click 1  # the first chapter
sleep 0.3
xdotool click 3
sleep 0.5
xdotool key Down Return  # 在线阅读
reader=$(window_of_size 770x725) || fail "the reader did not appear"
sleep 1

before=$(loudest 1)
[ "$before" -lt 100 ] || fail "sound before reading aloud ($before)"
xdotool mousemove --window "$reader" 560 676 click 1  # 朗读
sleep 0.3
reading=$(loudest 1.5)
[ "$reading" -gt 1000 ] || fail "no sound while reading aloud (loudest sample $reading)"
# A message box does not silence the voice: "下载本章" shows one and it
# stays up while the null sink is heard.
xdotool mousemove --window "$reader" 608 628 click 1  # 下载本章
read -r boxLoudest boxGap < <(listen 2)
xdotool search --onlyvisible --name "系统提示" >/dev/null || fail "no message box for 下载本章"
[ "$boxLoudest" -gt 1000 ] && [ "$boxGap" -lt 1000 ] ||
  fail "speech went silent under the message box (loudest $boxLoudest, $boxGap ms silent)"
xdotool key Return  # the box's OK
sleep 0.3
xdotool mousemove --window "$reader" 720 676 click 1  # 停止
sleep 0.5
# A rate change goes on without a gap: read again, then the slider moved
# (a click left of the handle, then the arrow keys) while the sink is heard.
xdotool mousemove --window "$reader" 560 676 click 1  # 朗读
sleep 0.8
(xdotool mousemove --window "$reader" 372 679 click 1; sleep 0.4; xdotool key Left
 sleep 0.4; xdotool key Left) &
mover=$!
read -r rateLoudest rateGap < <(listen 2.5)
wait $mover
[ "$rateLoudest" -gt 1000 ] && [ "$rateGap" -lt 1000 ] ||
  fail "speech went silent when the rate changed (loudest $rateLoudest, $rateGap ms silent)"
xdotool mousemove --window "$reader" 720 676 click 1  # 停止
sleep 0.5
after=$(loudest 1)
[ "$after" -lt 100 ] || fail "sound after stopping ($after)"
echo "e2e-reader: loudest sample before $before, while reading $reading, after stopping $after;" \
  "longest silence under a message box $boxGap ms, during rate changes $rateGap ms"

if [ -n "$shots" ]; then
  mkdir -p "$shots"
  shoot() {
    eval "$(xdotool getwindowgeometry --shell "$reader")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"
    echo "saved $1"
  }
  shoot "$shots/reader-default.png"
  for theme in eye night; do
    xdotool mousemove --window "$reader" 712 624 click 1  # the colour list
    sleep 0.5
    xdotool key Down Return
    sleep 0.5
    shoot "$shots/reader-$theme.png"
  done
fi
