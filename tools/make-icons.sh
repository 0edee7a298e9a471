#!/usr/bin/env bash
# Draws the program icon (a vermilion seal carrying 硯) with ImageMagick and writes the PNG
# sizes under host/icons/. The PNGs are committed; run this only to change the design.
# Needs imagemagick and fonts-noto-cjk.
set -euo pipefail
cd "$(dirname "$0")/.."
FONT=/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc
OUT=host/icons
mkdir -p "$OUT"
master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT
convert -size 512x512 xc:none \
  -fill '#b3261e' -draw 'roundrectangle 24,24 488,488 56,56' \
  -fill none -stroke '#f6e7d8' -strokewidth 14 -draw 'roundrectangle 60,60 452,452 36,36' \
  -stroke none -fill '#f6e7d8' -font "$FONT" -pointsize 330 -gravity center \
  -annotate +0+10 '硯' "$master"
for s in 16 24 32 48 64 128 256 512; do
  convert "$master" -filter Lanczos -resize ${s}x${s} -strip "$OUT/velmora-$s.png"
done
