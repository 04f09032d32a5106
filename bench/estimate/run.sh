#!/usr/bin/env bash
# Builds and runs the estimator benchmark: the accuracy table over the data
# set, then the speed comparison on a 6000 x 4000 image.
#   bench/estimate/run.sh [accuracy|speed|all]   (default all)
# Photographs come from the Debian package lomiri-wallpapers-16.04 (installed
# by scripts/deps.sh); without it the photograph group is left out.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${PRISEL_BENCH_BUILD:-$root/build-bench}"
mode="${1:-all}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRISEL_BUILD_GIMP=OFF \
  -DPRISEL_BUILD_CLI=OFF -DPRISEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${PRISEL_JOBS:-$(nproc)}" --target prisel-bench-estimate >/dev/null
bin="$build/bench/estimate/prisel-bench-estimate"

photos=""
if dpkg-query -W -f='${Status}' lomiri-wallpapers-16.04 2>/dev/null | grep -q "install ok installed"; then
  photos="$(dirname "$(dpkg -L lomiri-wallpapers-16.04 | grep -m1 '\.jpg$')")"
fi

status=0
if [ "$mode" = accuracy ] || [ "$mode" = all ]; then
  if [ -n "$photos" ]; then "$bin" accuracy "$photos" || status=$?; else "$bin" accuracy || status=$?; fi
fi
if [ "$mode" = speed ] || [ "$mode" = all ]; then
  echo
  "$bin" speed || status=$?
fi
exit "$status"
