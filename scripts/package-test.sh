#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Tests the Debian packages as a user would.  Builds them (scripts/package.sh),
# then in a fresh minimal Debian 12 root (mmdebstrap, the host's mirror, no
# build tools):
#   - apt installs prisel-cli and prisel-gimp2 from the local files and pulls
#     in their dependencies by itself;
#   - prisel-cli --version runs;
#   - a headless GIMP 2.10 finds "Prisel" and "plug-in-prisel-auto" in the
#     system plug-in folder (its profile has no plug-ins), and Prisel corrects
#     samples/chart.png: the result is prisel-cli's with the same settings,
#     byte for byte, and prisel-cli --estimate finds no fringe left in it;
#   - apt-get purge leaves no file behind: the root's file list afterwards is
#     that of a second fresh root into which only the same dependencies were
#     installed.
# Needs root (mmdebstrap, chroot, mount) and the network to the mirror.
# Work and logs: build-package/test-bookworm/.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/scripts/lib/debian-root.sh"
out="$src/build-package"
work="$out/test-bookworm"
A="$work/root-user"      # the user's system
B="$work/root-deps"      # the reference: the dependencies only
t=/tmp/prisel-test       # the test's folder inside a root
packages=(prisel-cli prisel-gimp2)

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root (mmdebstrap, chroot, mount)" >&2
  exit 1
fi

passed=0 failed=0
check() {   # check DESCRIPTION COMMAND...: runs COMMAND, counts and reports it
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1)); echo "ok: $what"
  else
    failed=$((failed + 1)); echo "FAIL: $what" >&2
  fi
}
step() { echo "== $* ($SECONDS s)"; }
logged() {  # logged LOG COMMAND...: COMMAND with its output appended to LOG
  local log=$1
  shift
  "$@" >>"$log" 2>&1
}
must() {    # must LOG COMMAND...: the same, and a failure ends the test
  logged "$@" && return 0
  echo "$0: failed: ${*:2}; the end of $1:" >&2
  tail -n 30 "$1" >&2
  exit 1
}

# The paths in a root, less the kernel's and apt's scratch folders and logs.
file_list() {
  (cd "$1" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run \
      -o -path ./tmp -o -path ./var/log -o -path ./var/cache/apt -o -path ./var/lib/apt/lists \) \
      -prune -o -print) | LC_ALL=C sort
}
installed() { in_root "$1" dpkg-query -W -f '${db:Status-Abbrev}${binary:Package}=${Version}\n' | sed -n 's/^ii *//p' | LC_ALL=C sort; }

trap 'root_unmount "$work"' EXIT
trap 'exit 130' INT TERM

step "building the packages"
"$src/scripts/package.sh" >"$out/package.log" 2>&1 || { cat "$out/package.log" >&2; exit 1; }
debs=()
for p in "${packages[@]}"; do
  debs+=("$(ls "$out"/"$p"_*.deb)")
done
version=$(dpkg-deb -f "${debs[0]}" Version)
plugindir=$(gimptool-2.0 --gimpplugindir)/plug-ins
command -v mmdebstrap >/dev/null || { echo "$0: mmdebstrap is missing (scripts/deps.sh)" >&2; exit 1; }

root_remove "$work"
mkdir -p "$work"
mapfile -t sources < <(host_debian_sources bookworm)
[ ${#sources[@]} -gt 0 ] || { echo "$0: no Debian source for this release in the host's apt sources" >&2; exit 1; }

step "making a minimal Debian 12 root"
must "$work/mmdebstrap.log" mmdebstrap --variant=apt bookworm "$work/base.tar" "${sources[@]}"
new_root() {
  mkdir "$1"
  tar -C "$1" -xf "$work/base.tar"
  cat /etc/resolv.conf >"$1/etc/resolv.conf"
}
new_root "$A"
in_root "$A" dpkg-query -W -f '${binary:Package}\n' | LC_ALL=C sort >"$work/base-packages"
file_list "$A" >"$work/before.list"
check "the fresh root has no build tools" \
  test -z "$(in_root "$A" sh -c 'command -v cc gcc g++ make cmake pkg-config dpkg-shlibdeps' || true)"

step "installing ${packages[*]} with apt"
root_mount "$A"
mkdir -p "$A$t"
cp "${debs[@]}" "$A$t/"
must "$work/apt-user.log" in_root "$A" apt-get update
check "apt installs the packages from the local files" logged "$work/apt-user.log" \
  in_root "$A" sh -c "cd $t && apt-get install -y $(printf './%s ' "${debs[@]##*/}")"
pulled=$(LC_ALL=C comm -13 "$work/base-packages" <(in_root "$A" dpkg-query -W -f '${binary:Package}\n' | LC_ALL=C sort) |
         grep -cv '^prisel-' || true)
echo "   apt pulled in $pulled other packages"
for dep in gimp libgimp2.0 libexiv2-27 libtiff6; do
  check "apt pulled in $dep" grep -qx "$dep\(:.*\)\?" <(in_root "$A" dpkg-query -W -f '${db:Status-Abbrev}${binary:Package}\n' | sed -n 's/^ii *//p')
done

step "using the installed packages"
check "the packages' version $version is the project's" \
  test "$version" = "$(sed -n 's/^project(prisel VERSION \([^ )]*\).*/\1/p' "$src/CMakeLists.txt")"
check "prisel-cli --version says $version" \
  test "$(in_root "$A" prisel-cli --version)" = "prisel-cli $version"
for p in prisel prisel-auto; do
  check "$p is in the system plug-in folder" test -x "$A$plugindir/$p/$p"
done

cp "$src/samples/chart.png" "$A$t/chart.png"
mkdir -p "$A$t/home" "$A$t/profile"
for d in brushes dynamics fonts gradients mypaint-brushes palettes patterns tool-presets; do
  mkdir -p "$A$t/profile/$d"
done
# The chart's known fringes are corrected by lateral blue -2.5, red 2.0.
in_root "$A" prisel-cli -q --blue -2.5 --red 2.0 --interpolation cubic -o $t/cli.png $t/chart.png
cat >"$A$t/check.scm" <<EOF
(let* ((port (open-output-file "$t/results.txt"))
       (report (lambda (name value)
                 (display name port) (display " " port) (write value port) (newline port)))
       (load-png (lambda (path) (car (file-png-load RUN-NONINTERACTIVE path path))))
       (save-ppm (lambda (img path)
                   (file-pnm-save RUN-NONINTERACTIVE img (car (gimp-image-get-active-drawable img))
                                  path path 1)))
       (img (load-png "$t/chart.png"))
       (drw (car (gimp-image-get-active-drawable img)))
       (auto (car (gimp-image-duplicate img))))
  (report "Prisel" (car (gimp-procedural-db-proc-exists "Prisel")))
  (report "plug-in-prisel-auto" (car (gimp-procedural-db-proc-exists "plug-in-prisel-auto")))
  (report "correct" (catch "ERR" (Prisel RUN-NONINTERACTIVE img drw -2.5 2.0 2 0.0 0.0 0.0 0.0)))
  (file-png-save2 RUN-NONINTERACTIVE img drw "$t/gimp.png" "$t/gimp.png" 0 9 0 0 0 0 0 0 0)
  (save-ppm img "$t/gimp.ppm")
  (save-ppm (load-png "$t/cli.png") "$t/cli.ppm")
  (report "auto" (catch "ERR" (plug-in-prisel-auto RUN-NONINTERACTIVE auto
                                (car (gimp-image-get-active-drawable auto)))))
  (display "END" port) (newline port)
  (close-output-port port))
EOF
in_root "$A" env HOME=$t/home GIMP2_DIRECTORY=$t/profile timeout 300 \
  gimp-console-2.10 -i -d -f -b "(load \"$t/check.scm\")" -b '(gimp-quit 0)' \
  </dev/null >"$work/gimp.log" 2>&1 || true
results="$A$t/results.txt"
touch "$results"
cp "$results" "$work/gimp-results.txt"
check "the GIMP batch ran to its end" grep -qx END "$results"
check "GIMP finds Prisel" grep -Eqx 'Prisel (1|#t)' "$results"
check "GIMP finds plug-in-prisel-auto" grep -Eqx 'plug-in-prisel-auto (1|#t)' "$results"
# pluginrc names each plug-in GIMP found by its folder: ${gimp_plug_in_dir}
# for the system's, ${gimp_dir} for the profile's.
from_system_folder() {
  [ ! -e "$A$t/profile/plug-ins" ] &&
    grep -qF "(plug-in-def \"\${gimp_plug_in_dir}/plug-ins/prisel/prisel\"" "$A$t/profile/pluginrc" &&
    grep -qF "(plug-in-def \"\${gimp_plug_in_dir}/plug-ins/prisel-auto/prisel-auto\"" "$A$t/profile/pluginrc"
}
check "GIMP found them in the system folder, not in the profile" from_system_folder
check "Prisel corrects the chart" grep -qx 'correct (#t)' "$results"
check "the correction is prisel-cli's, byte for byte" cmp "$A$t/gimp.ppm" "$A$t/cli.ppm"

# prisel-cli's estimate of FILE is reliable and within TOLERANCE of lateral
# BLUE and RED, without axis shifts.
estimate_near() {   # estimate_near FILE BLUE RED TOLERANCE
  local json key want value
  json=$(in_root "$A" prisel-cli --estimate --json "$1") || return 1
  echo "   $json"
  grep -q '"reliable": true' <<<"$json" || return 1
  for key in blue red x_blue x_red y_blue y_red; do
    case $key in blue) want=$2 ;; red) want=$3 ;; *) want=0 ;; esac
    value=$(sed -n "s/.*\"$key\": \([-+0-9.eE]*\).*/\1/p" <<<"$json")
    awk -v v="$value" -v w="$want" -v tol="$4" 'BEGIN { d = v - w; exit !(v != "" && d <= tol && -d <= tol) }' ||
      return 1
  done
}
check "prisel-cli measures the chart's fringes (blue -2.5, red 2.0)" estimate_near $t/chart.png -2.5 2.0 0.1
check "prisel-cli measures no fringe left in GIMP's correction" estimate_near $t/gimp.png 0 0 0.1
check "prisel-auto measures the chart's fringes (blue -2.5, red 2.0)" \
  awk '$1 == "auto" { gsub(/[()]/, ""); b = $2 + 2.5; r = $3 - 2.0
                      ok = (b < 0.1 && b > -0.1 && r < 0.1 && r > -0.1) } END { exit !ok }' "$results"

step "removing the packages with apt-get purge"
rm -rf "${A:?}$t"
check "apt-get purge removes them" logged "$work/apt-user.log" in_root "$A" apt-get purge -y "${packages[@]}"
for p in "${packages[@]}"; do
  check "dpkg knows nothing of $p any more" \
    test -z "$(in_root "$A" dpkg-query -W -f '${db:Status-Abbrev}' "$p" 2>/dev/null | tr -d ' n')"
done
installed "$A" >"$work/deps-installed"
in_root "$A" apt-mark showauto >"$work/deps-auto"
root_unmount "$A"
file_list "$A" >"$work/after.list"

step "a second fresh root with only the same dependencies"
new_root "$B"
mkdir -p "$B/var/cache/apt/archives" "$B/var/lib/apt/lists"
cp -a "$A/var/lib/apt/lists/." "$B/var/lib/apt/lists/"
cp "$A"/var/cache/apt/archives/*.deb "$B/var/cache/apt/archives/"
root_mount "$B"
must "$work/apt-deps.log" in_root "$B" apt-get install -y --no-install-recommends --no-download \
  $(LC_ALL=C comm -13 <(installed "$B") "$work/deps-installed")
must "$work/apt-deps.log" in_root "$B" apt-mark auto $(cat "$work/deps-auto")
root_unmount "$B"
file_list "$B" >"$work/reference.list"
check "the reference root has the same packages" cmp -s <(installed "$B") "$work/deps-installed"
# Left of a tab: only in the user's root (left behind); right: only in
# the reference (removed with the packages though not theirs).
LC_ALL=C comm -3 "$work/after.list" "$work/reference.list" >"$work/left-behind" || true
check "apt-get purge leaves no file behind, and takes none of the others" test ! -s "$work/left-behind"
sed 's/^/   /' "$work/left-behind" | head -50 >&2
step "done"
if [ "$failed" -eq 0 ]; then
  root_remove "$A"
  root_remove "$B"
  rm -f "$work/base.tar"
fi
echo "package-test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
