#!/usr/bin/env bash
# Renders the program's icons from their SVG sources (res/icon/src) into the
# PNG files and the multi-size AppIcon.ico that the resources embed, and the
# application icon at the hicolor theme's sizes for the menu entry
# (packaging/icons). Needs librsvg2-bin and imagemagick; the results are
# committed, so a build needs neither.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/res/icon"
for svg in src/*.svg; do
  name=$(basename "$svg" .svg)
  [ "$name" = AppIcon ] && continue
  rsvg-convert -w 32 -h 32 "$svg" -o "$name.png"
done
tmp=$(mktemp -d)
for s in 16 24 32 48 64 256; do rsvg-convert -w $s -h $s src/AppIcon.svg -o "$tmp/$s.png"; done
convert "$tmp"/16.png "$tmp"/24.png "$tmp"/32.png "$tmp"/48.png "$tmp"/64.png "$tmp"/256.png AppIcon.ico
rm -rf "$tmp"

# The menu entry's icon: one PNG per fixed size, the SVG for scalable/.
hicolor="$root/packaging/icons/hicolor"
for s in 16 22 24 32 48 64 128 256 512; do
  mkdir -p "$hicolor/${s}x${s}/apps"
  rsvg-convert -w $s -h $s src/AppIcon.svg -o "$hicolor/${s}x${s}/apps/dirkeep.png"
done
mkdir -p "$hicolor/scalable/apps"
cp -f src/AppIcon.svg "$hicolor/scalable/apps/dirkeep.svg"
