#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages, each in a clean build folder:
#   OUT/debian12/  prisel-gimp2 (GIMP 2.10) and prisel-cli, on the system it
#                  runs on (Debian 12);
#   OUT/debian13/  prisel-gimp3 (GIMP 3) and prisel-cli, in the Debian 13
#                  root (scripts/gimp3-root.sh, made the first time; needs
#                  root, or asks sudo), and copied out of it.
#
#   scripts/package.sh [OUT]     OUT defaults to build-package/
#
# Built with Debian's build flags (dpkg-buildflags with hardening=+all: stack
# protector, _FORTIFY_SOURCE, full RELRO, BIND_NOW, PIE) under CMake's
# Release flags; the engine's exactness flags come after both and win.
# Every file time is the date of the changelog's latest entry
# (SOURCE_DATE_EPOCH), so that a second build gives the same bytes.  Each
# package's dependencies are computed by dpkg-shlibdeps on the system it is
# built on.  scripts/package-test.sh installs them into fresh Debian roots
# and tests them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build-package}")
case $out in
  "$root"/*) ;;
  *) echo "package.sh: OUT must be inside the checkout (the Debian 13 root sees only that)" >&2; exit 2 ;;
esac
jobs=$(nproc)

# cpack_build BUILD DEST: configures BUILD afresh for /usr with Debian's
# flags, builds it and moves its packages into DEST.  Debian's flags name
# the checkout "." in what the compiler writes (debugging information, and
# so the build ID); the build folder is named "obj" as well, wherever it is.
cpack_build() {
  local build=$1 dest=$2 cppflags cflags cxxflags ldflags map
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all SOURCE_DATE_EPOCH
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/changelog -STimestamp)
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  map="-ffile-prefix-map=$build=obj"   # after Debian's, so that it wins
  # -g0 after Debian's -g: every installed file is stripped of its
  # debugging information, so it would only cost compile time.
  cflags="$(dpkg-buildflags --get CFLAGS) -g0"
  cxxflags="$(dpkg-buildflags --get CXXFLAGS) -g0"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  rm -rf "$build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DPRISEL_BUILD_TESTS=OFF -DPRISEL_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$cppflags $cflags $map" -DCMAKE_CXX_FLAGS="$cppflags $cxxflags $map" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$build" -j "$jobs"
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/cpack"
  mkdir -p "$dest"
  rm -f "$dest"/prisel-*.deb
  mv "$build"/cpack/prisel-*.deb "$dest"/
}

cd "$root"
"$root/scripts/deps.sh"
version=$(sed -n 's/^project(prisel VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
latest=$(dpkg-parsechangelog -l packaging/changelog -SVersion)
if [ "${latest%-*}" != "$version" ]; then
  echo "package.sh: packaging/changelog's latest entry is $latest, the project is $version" >&2
  exit 1
fi

# Packages of the layout before the release folders.
rm -f "$out"/prisel-*.deb
cpack_build "$out/build" "$out/debian12"

# The same function in the Debian 13 root (the checkout is at the same path
# there), which builds the GIMP 3 parts and prisel-cli.
scripts/gimp3-root.sh bash -c \
  "set -euo pipefail; jobs=$jobs; $(declare -f cpack_build); cpack_build $(printf %q "$out/build-gimp3") $(printf %q "$out/debian13")"
ls "$out"/debian1[23]/prisel-*.deb
