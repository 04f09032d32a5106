#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Corrects the bundled sample chart with the plug-in in a real, headless GIMP:
# installs what it needs, builds the plug-in, installs it into a throwaway
# GIMP profile (as gimptool-2.0 --install-bin does), runs "Prisel" on
# samples/chart.png and writes the corrected image.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-demo"
out_dir="$build/demo"

# The chart's known fringes: red drawn 2.0 pixels too small at the edge of
# the longer side, blue 2.5 too large.  These settings put them back.
blue=-2.5 red=2.0 interpolation=2 x_blue=0.0 x_red=0.0 y_blue=0.0 y_red=0.0

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPRISEL_BUILD_CLI=OFF -DPRISEL_BUILD_ESTIMATE=OFF -DPRISEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target prisel testimg >/dev/null

profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
for d in brushes dynamics fonts gradients mypaint-brushes palettes patterns tool-presets; do
  mkdir -p "$profile/$d"
done
GIMP2_DIRECTORY="$profile" gimptool-2.0 --quiet --install-bin "$build/src/gimp2/prisel"

mkdir -p "$out_dir"
input="$root/samples/chart.png"
output="$out_dir/chart-corrected.png"
rm -f "$output"

# A Scheme string literal holding $1 exactly.
scheme_string() {
  local s=${1//\\/\\\\}
  printf '"%s"' "${s//\"/\\\"}"
}

cat >"$profile/demo.scm" <<EOF
(let* ((in $(scheme_string "$input"))
       (out $(scheme_string "$output"))
       (img (car (file-png-load RUN-NONINTERACTIVE in in)))
       (drw (car (gimp-image-get-active-drawable img))))
  (Prisel RUN-NONINTERACTIVE img drw $blue $red $interpolation $x_blue $x_red $y_blue $y_red)
  (file-png-save2 RUN-NONINTERACTIVE img drw out out 0 9 0 0 0 0 0 0 0)
  (gimp-image-delete img))
EOF

echo "Running Prisel in a headless GIMP on $input ..."
if ! GIMP2_DIRECTORY="$profile" gimp-console-2.10 -i -d -f \
    -b "(load $(scheme_string "$profile/demo.scm"))" -b '(gimp-quit 0)' \
    >"$out_dir/gimp.log" 2>&1 </dev/null ||
   grep -q "execution error" "$out_dir/gimp.log" || [ ! -s "$output" ]; then
  echo "GIMP did not complete the correction; its log:" >&2
  cat "$out_dir/gimp.log" >&2
  exit 1
fi

names=("None (Fastest)" "Linear" "Cubic (Best)")
echo
echo "Corrected image: $output"
echo "Settings used:   Lateral blue $blue, red $red; X axis blue $x_blue, red $x_red;"
echo "                 Y axis blue $y_blue, red $y_red; interpolation ${names[$interpolation]}"
echo "Colour fringes (mean |R-G| + |B-G| per pixel):" \
  "before $("$build/tests/gimp2/host/testimg" fringe "$input")," \
  "after $("$build/tests/gimp2/host/testimg" fringe "$output")"
