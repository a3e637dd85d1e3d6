#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from vexilo.svg; run after
# changing the drawing and commit the results. Needs rsvg-convert
# (apt-get install librsvg2-bin); the build itself only copies the files.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" vexilo.svg -o "vexilo-$size.png"
done
