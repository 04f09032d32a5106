#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building, testing and the demo need;
# with --bench also the peers and tools of bench/compare.  Does nothing when
# they are all present already.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libbenchmark-dev
  gimp libgimp2.0-dev libgtk2.0-dev libx11-dev
  libopenimageio-dev libexiv2-dev libpng-dev libtiff-dev libjpeg62-turbo-dev
  liblensfun-dev liblensfun-data-v1
  xvfb xauth xdotool xclip imagemagick
  python3
  # The catalogs of the plug-ins' text domain (xgettext, msgfmt).
  gettext
  # Fresh Debian roots for the package test, lintian for its packages, man
  # for prisel-cli's manual page.
  mmdebstrap lintian man-db
  # Photographs (CC-BY, CC-BY-SA, CC0) for the estimator benchmark and bench/compare, 15 MB.
  lomiri-wallpapers-16.04
)
if [ "${1:-}" = "--bench" ]; then
  # The peers of bench/compare (fulla, libvips' command line and C library),
  # and exiftool, tiffcp, jpegtran and an sRGB profile for its inputs.
  packages+=(hugin-tools libvips-tools libvips-dev libimage-exiftool-perl libtiff-tools libjpeg-turbo-progs
    icc-profiles-free)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
