#!/usr/bin/env bash
# Builds the plug-ins prisel and prisel-auto and installs them for the
# current user, where `gimptool-2.0 --install-bin` puts them:
# plug-ins/prisel/prisel and plug-ins/prisel-auto/prisel-auto in the GIMP
# profile (GIMP2_DIRECTORY when set, else ~/.config/GIMP/2.10).
#   scripts/install.sh              build and install
#   scripts/install.sh --uninstall  remove them again
# Restart GIMP afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-install"

case "${1:-}" in
  "") ;;
  --uninstall)
    gimptool-2.0 --uninstall-bin prisel
    gimptool-2.0 --uninstall-bin prisel-auto
    exit 0 ;;
  *)
    echo "usage: $0 [--uninstall]" >&2
    exit 2 ;;
esac

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPRISEL_BUILD_TESTS=OFF \
  -DPRISEL_BUILD_BENCH=OFF -DPRISEL_BUILD_CLI=OFF -DPRISEL_BUILD_ESTIMATE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target prisel prisel-auto
cmake --install "$build" --component plugin
