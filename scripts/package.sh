#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages prisel-gimp2 (the GIMP 2.10 plug-ins) and
# prisel-cli for the system it runs on, into build-package/.
# scripts/package-test.sh installs them into a fresh Debian root and tests them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-package"
build="$out/build"

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DPRISEL_BUILD_TESTS=OFF -DPRISEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -rf "$build/cpack"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/cpack"
rm -f "$out"/prisel-*.deb
mv "$build"/cpack/prisel-*.deb "$out"/
ls "$out"/prisel-*.deb
