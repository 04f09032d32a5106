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
# Work and logs: build-package/test-CODENAME/.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/scripts/lib/debian-root.sh"
out="$src/build-package"
t=/tmp/prisel-test       # the test's folder inside a root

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
installed() {   # installed ROOT: PACKAGE=VERSION of every installed package
  in_root "$1" dpkg-query -W -f '${db:Status-Abbrev}${binary:Package}=${Version}\n' |
    sed -n 's/^ii *//p' | LC_ALL=C sort
}
pulled_in() {   # pulled_in PACKAGE: it is installed in the user's root
  installed "$A" | grep -q "^$1\(:[a-z0-9]*\)\?="
}

trap 'root_unmount "$out"' EXIT
trap 'exit 130' INT TERM

new_root() {   # new_root DIR: a fresh root from the release's base
  mkdir "$1"
  tar -C "$1" -xf "$work/base.tar"
  cat /etc/resolv.conf >"$1/etc/resolv.conf"
}

# release_test CODENAME NAME CHECKS DEB...: installs the packages DEB... with
# apt into a fresh minimal root of Debian CODENAME (NAME in the messages),
# runs the function CHECKS in it, purges the packages and compares the root's
# file list with that of a second fresh root with only the same dependencies.
# Sets work (build-package/test-CODENAME), A (the user's root) and B (the
# reference root).
release_test() {
  local codename=$1 name=$2 checks=$3
  shift 3
  local debs=("$@") packages=() d sources pulled
  for d in "${debs[@]}"; do
    packages+=("$(dpkg-deb -f "$d" Package)")
  done
  work="$out/test-$codename"
  A="$work/root-user"
  B="$work/root-deps"
  root_remove "$work"
  mkdir -p "$work"
  mapfile -t sources < <(host_debian_sources "$codename")
  [ ${#sources[@]} -gt 0 ] || { echo "$0: no Debian source in the host's apt sources" >&2; exit 1; }

  step "making a minimal $name root"
  must "$work/mmdebstrap.log" mmdebstrap --variant=apt "$codename" "$work/base.tar" "${sources[@]}"
  new_root "$A"
  in_root "$A" dpkg-query -W -f '${binary:Package}\n' | LC_ALL=C sort >"$work/base-packages"
  check "the fresh $name root has no build tools" \
    test -z "$(in_root "$A" sh -c 'command -v cc gcc g++ make cmake pkg-config dpkg-shlibdeps' || true)"

  step "installing ${packages[*]} with apt"
  root_mount "$A"
  mkdir -p "$A$t"
  cp "${debs[@]}" "$A$t/"
  must "$work/apt-user.log" in_root "$A" apt-get update
  check "apt installs ${packages[*]} from the local files" logged "$work/apt-user.log" \
    in_root "$A" sh -c "cd $t && apt-get install -y $(printf './%s ' "${debs[@]##*/}")"
  pulled=$(LC_ALL=C comm -13 "$work/base-packages" \
             <(in_root "$A" dpkg-query -W -f '${binary:Package}\n' | LC_ALL=C sort) | grep -cv '^prisel-' || true)
  echo "   apt pulled in $pulled other packages"

  step "using the installed packages"
  "$checks"

  step "removing the packages with apt-get purge"
  rm -rf "${A:?}$t"
  check "apt-get purge removes ${packages[*]}" logged "$work/apt-user.log" \
    in_root "$A" apt-get purge -y "${packages[@]}"
  for d in "${packages[@]}"; do
    check "dpkg knows nothing of $d any more" \
      test -z "$(in_root "$A" dpkg-query -W -f '${db:Status-Abbrev}' "$d" 2>/dev/null | tr -d ' n')"
  done
  installed "$A" >"$work/deps-installed"
  in_root "$A" apt-mark showauto >"$work/deps-auto"
  root_unmount "$A"
  file_list "$A" >"$work/after.list"

  step "a second fresh $name root with only the same dependencies"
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
  sed 's/^/   /' "$work/left-behind" | head -n 50 >&2
  if [ "$failed" -eq 0 ]; then
    root_remove "$A"
    root_remove "$B"
    rm -f "$work/base.tar"
  fi
}

# The chart's known fringes are corrected by lateral blue -2.5, red 2.0.
chart_settings=(--blue -2.5 --red 2.0 --interpolation cubic)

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

# A profile with GIMP's data folders and no plug-ins.
empty_profile() {
  local d
  for d in brushes dynamics fonts gradients mypaint-brushes palettes patterns tool-presets; do
    mkdir -p "$1/$d"
  done
}

# pluginrc names each plug-in GIMP 2.10 found by its folder:
# ${gimp_plug_in_dir} for the system's, ${gimp_dir} for the profile's.
from_system_folder() {   # from_system_folder PROFILE PLUG-IN...
  local profile=$1 p
  shift
  [ ! -e "$profile/plug-ins" ] || return 1
  for p in "$@"; do
    grep -qF "(plug-in-def \"\${gimp_plug_in_dir}/plug-ins/$p/$p\"" "$profile/pluginrc" || return 1
  done
}

# Debian 12: prisel-cli and the GIMP 2.10 plug-ins.
checks_bookworm() {
  local dep p results plugindir
  plugindir=$(gimptool-2.0 --gimpplugindir)/plug-ins
  for dep in gimp libgimp2.0 libexiv2-27 libtiff6; do
    check "apt pulled in $dep" pulled_in "$dep"
  done
  check "prisel-cli --version says $version" \
    test "$(in_root "$A" prisel-cli --version)" = "prisel-cli $version"
  for p in prisel prisel-auto; do
    check "$p is in the system plug-in folder" test -x "$A$plugindir/$p/$p"
  done

  cp "$src/samples/chart.png" "$A$t/chart.png"
  mkdir -p "$A$t/home"
  empty_profile "$A$t/profile"
  in_root "$A" prisel-cli -q "${chart_settings[@]}" -o $t/cli.png $t/chart.png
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
  check "GIMP found them in the system folder, not in the profile" \
    from_system_folder "$A$t/profile" prisel prisel-auto
  check "Prisel corrects the chart" grep -qx 'correct (#t)' "$results"
  check "the correction is prisel-cli's, byte for byte" cmp "$A$t/gimp.ppm" "$A$t/cli.ppm"
  check "prisel-cli measures the chart's fringes (blue -2.5, red 2.0)" estimate_near $t/chart.png -2.5 2.0 0.1
  check "prisel-cli measures no fringe left in GIMP's correction" estimate_near $t/gimp.png 0 0 0.1
  check "prisel-auto measures the chart's fringes (blue -2.5, red 2.0)" \
    awk '$1 == "auto" { gsub(/[()]/, ""); b = $2 + 2.5; r = $3 - 2.0
                        ok = (b < 0.1 && b > -0.1 && r < 0.1 && r > -0.1) } END { exit !ok }' "$results"
}

step "building the packages"
mkdir -p "$out"
rm -f "$out/package.log"
must "$out/package.log" "$src/scripts/package.sh"
command -v mmdebstrap >/dev/null || { echo "$0: mmdebstrap is missing (scripts/deps.sh)" >&2; exit 1; }
version=$(sed -n 's/^project(prisel VERSION \([^ )]*\).*/\1/p' "$src/CMakeLists.txt")
for d in "$out"/prisel-*.deb; do
  check "${d##*/} has the project's version $version" test "$(dpkg-deb -f "$d" Version)" = "$version"
done

release_test bookworm "Debian 12" checks_bookworm \
  "$out"/prisel-cli_"$version"_*.deb "$out"/prisel-gimp2_"$version"_*.deb

step "done"
echo "package-test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
