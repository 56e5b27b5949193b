#!/usr/bin/env bash
# Renders the icon's PNG sizes in data/icons/ from its two drawings: the hand-made 16-pixel
# one and the scalable one for every larger size. Run after changing either SVG; needs
# rsvg-convert (Debian package librsvg2-bin).
set -eu
cd "$(dirname "$0")/../data"
rsvg-convert -w 16 -h 16 icons/org.kolorica.Kolorica-16.svg -o icons/org.kolorica.Kolorica-16.png
for side in 32 48 64 128; do
  rsvg-convert -w "$side" -h "$side" org.kolorica.Kolorica.svg -o "icons/org.kolorica.Kolorica-$side.png"
done
