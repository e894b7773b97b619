#!/usr/bin/env bash
# Draws the skins' small pictures (combo box arrows, borders, textures) with
# ImageMagick into this folder as NN-name-*.png. The pictures are kept in
# the repository; run this only to change them.
#   resources/skins/draw-images.sh
set -euo pipefail
cd "$(dirname "$0")"
strip=(-strip -define png:exclude-chunks=date,time)

# A downward triangle, 9 x 5, in colour $2, saved as $1.
arrow() {
  convert -size 36x20 xc:none -fill "$2" -stroke none -draw "polygon 0,0 36,0 18,20" \
    -filter box -resize 9x5 "${strip[@]}" "$1"
}
# A downward chevron, 9 x 6, stroke colour $2, saved as $1.
chevron() {
  convert -size 36x24 xc:none -fill none -stroke "$2" -strokewidth 5 \
    -draw "polyline 3,4 18,19 33,4" -filter box -resize 9x6 "${strip[@]}" "$1"
}
# The same picture turned: up, left, right.
turned() {
  convert "$1" -rotate 180 "${strip[@]}" "${1%-down.png}-up.png"
  convert "$1" -rotate 90 "${strip[@]}" "${1%-down.png}-left.png"
  convert "$1" -rotate 270 "${strip[@]}" "${1%-down.png}-right.png"
}

arrow 00-rainbow-arrow.png '#6a3fc8'

# 中国风: a vermilion fret band (回纹) along the top of the bottom bar.
convert -size 16x8 xc:none -fill '#b8322a' -draw "rectangle 0,0 15,0" -draw "rectangle 0,7 15,7" \
  -draw "rectangle 1,2 1,5" -draw "rectangle 1,2 6,2" -draw "rectangle 6,2 6,4" \
  -draw "rectangle 4,4 6,4" -draw "rectangle 9,3 9,5" -draw "rectangle 9,5 14,5" \
  -draw "rectangle 14,2 14,5" -draw "rectangle 11,2 14,2" "${strip[@]}" 01-chinese-fret.png
arrow 01-chinese-arrow.png '#fff6e6'

# Mac: white up-and-down chevrons for the blue pop-up box.
convert -size 28x44 xc:none -fill none -stroke white -strokewidth 5 \
  -draw "polyline 3,15 14,4 25,15" -draw "polyline 3,29 14,40 25,29" \
  -filter box -resize 7x11 "${strip[@]}" 02-mac-arrows.png

# Areo: dark blue triangles for the combo box and the scroll bar buttons.
arrow 03-aero-down.png '#1e3a5a'
turned 03-aero-down.png

# 积木: a green base plate of studs for the bottom bar (one stud per tile),
# white triangles for the green combo boxes.
convert -size 64x64 xc:'#388e3c' \
  -fill '#1b5e20' -draw "circle 34,34 34,14" \
  -fill '#66bb6a' -draw "circle 30,30 30,12" \
  -fill '#4caf50' -draw "circle 31,31 31,17" \
  -filter box -resize 16x16 "${strip[@]}" 04-blocks-studs.png
arrow 04-blocks-arrow.png '#ffffff'

# Win10: grey chevrons for the combo box and the scroll bar buttons.
chevron 05-win10-down.png '#606060'
turned 05-win10-down.png

# FlatUI: white triangles for the dark combo boxes.
arrow 06-flatui-arrow.png '#ffffff'

# QQTalk: a rounded blue chevron for the combo boxes.
chevron 08-qqtalk-arrow.png '#1a73d9'

# Photo: a film strip's sprocket holes along the top of the bottom bar;
# light grey triangles for the combo boxes.
convert -size 56x32 xc:'#0d0d0d' -fill '#d8d2c4' -draw "roundrectangle 16,6 39,24 4,4" \
  -filter box -resize 14x8 "${strip[@]}" 09-photo-sprockets.png
arrow 09-photo-arrow.png '#d0d0d0'

# 助手: a pine-green chevron for the combo boxes.
chevron 10-helper-arrow.png '#2f6f62'

# 金属灰: brushed-metal streaks (grey, 18 % opaque) laid over the metal
# gradients; dark triangles for the combo boxes.
convert -seed 11 -size 128x32 xc:gray50 -virtual-pixel tile -attenuate 0.8 +noise Uniform \
  -motion-blur 0x40+0 -motion-blur 0x40+180 -colorspace gray -auto-level \
  \( +clone -fill 'gray(18%)' -colorize 100 \) -alpha off -compose CopyOpacity -composite \
  "${strip[@]}" PNG32:11-metal-brushed.png
arrow 11-metal-arrow.png '#1d2125'

# Dogmax: amber triangles for the combo boxes.
arrow 07-dogmax-arrow.png '#f0a43a'
