#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages into build-package/:
#   prisel-gimp2, prisel-cli  for the system it runs on (Debian 12), with
#                             GIMP 2.10;
#   prisel-gimp3              for Debian 13, in its root with GIMP 3
#                             (scripts/gimp3-root.sh, made the first time;
#                             needs root, or asks sudo).
# Each package's dependencies are computed by dpkg-shlibdeps on the system
# it is built on.  scripts/package-test.sh installs them into fresh Debian
# roots and tests them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-package"
jobs=$(nproc)

# cpack_build BUILD: configures and builds BUILD for /usr, and makes its
# packages in BUILD/cpack.
cpack_build() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DPRISEL_BUILD_TESTS=OFF -DPRISEL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$1" -j "$jobs"
  rm -rf "$1/cpack"
  cpack -G DEB --config "$1/CPackConfig.cmake" -B "$1/cpack"
}

cd "$root"
"$root/scripts/deps.sh"
mkdir -p "$out"
rm -f "$out"/prisel-*.deb
cpack_build build-package/build
mv build-package/build/cpack/prisel-*.deb "$out"/

# The same function in the Debian 13 root (the checkout is at the same path
# there), which builds only the GIMP 3 parts.
scripts/gimp3-root.sh bash -c \
  "set -euo pipefail; jobs=$jobs; $(declare -f cpack_build); cpack_build build-package/build-gimp3"
mv build-package/build-gimp3/cpack/prisel-*.deb "$out"/
ls "$out"/prisel-*.deb
