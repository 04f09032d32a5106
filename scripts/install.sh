#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the plug-ins and installs them for the current user into every GIMP
# found here:
#   GIMP 2.10  prisel and prisel-auto where `gimptool-2.0 --install-bin` puts
#              them: plug-ins/<name>/<name> in the GIMP 2 profile
#              (GIMP2_DIRECTORY when set, else ~/.config/GIMP/2.10);
#   GIMP 3     prisel and prisel-auto where `gimptool-3.0 --install-bin` puts
#              them (GIMP3_DIRECTORY when set, else ~/.config/GIMP/3.0), and
#              the GEGL operation prisel.so in GEGL's folder for the user's
#              operations (${XDG_DATA_HOME:-~/.local/share}/gegl-0.4/plug-ins).
#   scripts/install.sh              build and install
#   scripts/install.sh --uninstall  remove them again from each
# Restart GIMP afterwards.  In the GIMP 3 root: scripts/gimp3-root.sh scripts/install.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-local}" || echo local)
build="$root/build-install-$codename"
gegl_dir="${XDG_DATA_HOME:-$HOME/.local/share}/gegl-0.4/plug-ins"

have_gimp2() { command -v gimptool-2.0 >/dev/null; }
have_gimp3() { command -v gimptool-3.0 >/dev/null; }

case "${1:-}" in
  "") ;;
  --uninstall)
    found=0
    if have_gimp2; then
      gimptool-2.0 --uninstall-bin prisel
      gimptool-2.0 --uninstall-bin prisel-auto
      found=1
    fi
    if have_gimp3; then
      gimptool-3.0 --uninstall-bin prisel
      gimptool-3.0 --uninstall-bin prisel-auto
      rm -f "$gegl_dir/prisel.so"
      rm -rf "$gegl_dir/prisel"
      found=1
    fi
    [ "$found" = 1 ] || echo "install.sh: no GIMP found (gimptool-2.0 or gimptool-3.0)" >&2
    exit 0 ;;
  *)
    echo "usage: $0 [--uninstall]" >&2
    exit 2 ;;
esac

# What building needs: on Debian 12 scripts/deps.sh installs GIMP 2.10 and
# the rest; where Debian has GIMP 3 (Debian 13), GIMP 3 and its files.
if ! pkg-config --exists gimp-2.0 2>/dev/null && ! pkg-config --exists gimp-3.0 2>/dev/null; then
  if apt-cache show libgimp-3.0-dev >/dev/null 2>&1 && ! apt-cache show libgimp2.0-dev >/dev/null 2>&1; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends \
      gimp libgimp-3.0-dev build-essential cmake pkg-config
  else
    "$root/scripts/deps.sh"
  fi
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPRISEL_BUILD_TESTS=OFF \
  -DPRISEL_BUILD_BENCH=OFF -DPRISEL_BUILD_CLI=OFF -DPRISEL_BUILD_ESTIMATE=OFF >/dev/null
targets=()
pkg-config --exists gimp-2.0 && targets+=(prisel prisel-auto)
pkg-config --exists gimp-3.0 && targets+=(prisel-gimp3 prisel-auto-gimp3 prisel-gegl)
# The catalogs, when gettext is there to compile them.
if cmake --build "$build" --target help | grep -q 'prisel-catalogs'; then
  targets+=(prisel-catalogs)
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

if pkg-config --exists gimp-2.0; then
  cmake --install "$build" --component plugin
fi
if pkg-config --exists gimp-3.0; then
  gimptool-3.0 --quiet --install-bin "$build/src/gimp3/prisel"
  gimptool-3.0 --quiet --install-bin "$build/src/gimp3/prisel-auto"
  # The catalogs beside each plug-in (the folder gimptool-3.0 put it in)
  # and beside the module.
  for plugin in prisel prisel-auto; do
    folder=$(gimptool-3.0 --dry-run --uninstall-bin "$plugin" | sed -n "s/^rm -Rf '\(.*\)'\$/\1/p")
    if [ -d "$folder" ] && [ -d "$build/src/gimp3/locale" ]; then
      cp -R "$build/src/gimp3/locale" "$folder/"
    fi
  done
  mkdir -p "$gegl_dir"
  install -m 644 "$build/src/gegl/prisel.so" "$gegl_dir/prisel.so"
  if [ -d "$build/src/gegl/prisel/locale" ]; then
    mkdir -p "$gegl_dir/prisel"
    cp -R "$build/src/gegl/prisel/locale" "$gegl_dir/prisel/"
  fi
  echo "GIMP 3: prisel and prisel-auto installed, and the GEGL operation in $gegl_dir"
fi
