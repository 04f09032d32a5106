#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# docs/curve-before-after.png: a fringe that grows with the square of the
# distance from the centre, put into the bundled chart, then corrected with
# the best single linear setting (the estimator's) and with the curve.
# Columns: the fringe, the linear correction, the curve; rows: half way
# out along the horizontal axis, and the bottom right corner; 3x enlarged.
#
#   docs/curve_figure.sh [BUILD]     BUILD defaults to build/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build}/src/cli/prisel-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$cli" --blue -2.5 --red 2.0 --interpolation cubic -o clean.png "$root/samples/chart.png"
"$cli" --r2-blue 3 --r2-red -2 --interpolation cubic -o fringe.png clean.png
"$cli" --blue -2.366 --red 1.631 --interpolation cubic -o linear.png fringe.png
"$cli" --r2-blue -3 --r2-red 2 --interpolation cubic -o curve.png fringe.png
for f in fringe linear curve; do
  convert $f.png -crop 100x70+850+365 +repage -filter point -resize 300% ${f}_mid.png
  convert $f.png -crop 100x70+1090+720 +repage -filter point -resize 300% ${f}_corner.png
done
convert \( fringe_mid.png linear_mid.png curve_mid.png -bordercolor white -border 3 +append \) \
  \( fringe_corner.png linear_corner.png curve_corner.png -bordercolor white -border 3 +append \) \
  -append -strip "$root/docs/curve-before-after.png"
