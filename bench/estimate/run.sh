#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs the estimator benchmark: the accuracy table over the data
# set, then the speed comparison on a 6000 x 4000 image.
#   bench/estimate/run.sh [accuracy|speed|all]   (default all)
# Photographs come from the Debian packages lomiri-wallpapers-16.04
# (installed by scripts/deps.sh) and mate-backgrounds (46 MB: installed here
# when run as root and missing, unless PRISEL_BENCH_NO_INSTALL is set);
# without them their photographs are left out.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${PRISEL_BENCH_BUILD:-$root/build-bench}"
mode="${1:-all}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRISEL_BUILD_GIMP=OFF \
  -DPRISEL_BUILD_CLI=OFF -DPRISEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${PRISEL_JOBS:-$(nproc)}" --target prisel-bench-estimate >/dev/null
bin="$build/bench/estimate/prisel-bench-estimate"

installed () { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# The folder of a package's first file matching a pattern.
folder_of () { dirname "$(dpkg -L "$1" | grep -m1 "$2")"; }

photos="" photos2=""
if installed lomiri-wallpapers-16.04; then
  photos="$(folder_of lomiri-wallpapers-16.04 '\.jpg$')"
fi
if ! installed mate-backgrounds && [ -z "${PRISEL_BENCH_NO_INSTALL:-}" ] && [ "$(id -u)" -eq 0 ]; then
  echo "Installing mate-backgrounds for its photographs" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mate-backgrounds >/dev/null \
    || echo "mate-backgrounds could not be installed; its photographs are left out" >&2
fi
if installed mate-backgrounds; then
  photos2="$(folder_of mate-backgrounds '/nature/.*\.jpg$')"
fi

status=0
if [ "$mode" = accuracy ] || [ "$mode" = all ]; then
  "$bin" accuracy "$photos" "$photos2" || status=$?
fi
if [ "$mode" = speed ] || [ "$mode" = all ]; then
  echo
  "$bin" speed || status=$?
fi
exit "$status"
