#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libbenchmark-dev
  gimp libgimp2.0-dev libgtk2.0-dev libx11-dev
  libopenimageio-dev libexiv2-dev libpng-dev libtiff-dev libjpeg62-turbo-dev
  xvfb xauth xdotool xclip imagemagick
  python3
  # Fresh Debian roots for the package test.
  mmdebstrap
  # Photographs (CC-BY, CC-BY-SA, CC0) for the estimator benchmark, 15 MB.
  lomiri-wallpapers-16.04
)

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
