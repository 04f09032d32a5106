#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Tests the Debian packages as a user and as a distribution would.  Builds
# them (scripts/package.sh) twice, in two build folders, and checks:
#   - each .deb is the same, byte for byte, at the second build;
#   - its version is the project's, the changelog's revision and its
#     release ("3.0.2-1~deb12"), the Debian 13 one newer than the Debian 12
#     one;
#   - lintian (Debian 12's on the host, Debian 13's in its root) finds no
#     error or warning;
#   - every executable and module is hardened (readelf): stack protector,
#     fortified calls, a GNU_RELRO segment, BIND_NOW, PIE;
# then in a fresh minimal root of each Debian release (mmdebstrap, the
# host's mirror, no build tools, man-db):
#   - apt installs the release's packages from the local files and pulls in
#     their dependencies by itself: prisel-cli and prisel-gimp2 on Debian 12,
#     prisel-cli and prisel-gimp3 on Debian 13;
#   - prisel-cli --version runs, its manual page is indexed and man shows it
#     without a warning, and it gives the same bytes, on a fixed set of
#     files, formats, depths and settings, as the prisel-cli built with the
#     tests' flags (scripts/test.sh's build of that release, made here when
#     it is missing): the hardening flags change no corrected byte;
#   - Debian 12: a headless GIMP 2.10 finds "Prisel" and
#     "plug-in-prisel-auto" in the system plug-in folder (its profile has no
#     plug-ins), and Prisel corrects samples/chart.png: the result is
#     prisel-cli's with the same settings, byte for byte, and prisel-cli
#     --estimate finds no fringe left in it;
#   - Debian 13: a headless GIMP 3 finds "plug-in-prisel" and
#     "plug-in-prisel-auto" in the system plug-in folder, plug-in-prisel
#     corrects the chart (the bytes of prisel-cli for Debian 13 and of the
#     one for Debian 12), and the GEGL operation from GEGL's system folder
#     applies as a non-destructive filter: the layer keeps its pixels, the
#     image shows the correction, also after an XCF save and load, and
#     merging the filter gives the same bytes;
#   - apt-get purge leaves no file behind: the root's file list afterwards is
#     that of a second fresh root into which only the same dependencies were
#     installed.
# Needs root (mmdebstrap, chroot, mount) and the network to the mirror.  Its
# mounts live in a mount namespace of its own.
# Work and logs: build-package/test-CODENAME/ and build-package/*.log.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/scripts/lib/debian-root.sh"
out="$src/build-package"
t=/tmp/prisel-test       # the test's folder inside a root

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root (mmdebstrap, chroot, mount)" >&2
  exit 1
fi
private_mounts "$0" "$@"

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

# The paths in a root, less the kernel's and apt's scratch folders and logs,
# and man's index (each run of mandb may add to its folders).
file_list() {
  (cd "$1" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run \
      -o -path ./tmp -o -path ./var/log -o -path ./var/cache/apt -o -path ./var/lib/apt/lists \
      -o -path ./var/cache/man \) \
      -prune -o -print) | LC_ALL=C sort
}
installed() {   # installed ROOT: PACKAGE=VERSION of every installed package
  in_root "$1" dpkg-query -W -f '${db:Status-Abbrev}${binary:Package}=${Version}\n' |
    sed -n 's/^ii *//p' | LC_ALL=C sort
}
pulled_in() {   # pulled_in PACKAGE: it is installed in the user's root
  # The whole list first: grep -q stops reading at the first match, and the
  # writer's broken pipe would fail the pipeline (pipefail).
  local list
  list=$(installed "$A")
  grep -q "^$1\(:[a-z0-9]*\)\?=" <<<"$list"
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
  local debs=("$@") packages=() d pulled failed_before=$failed
  for d in "${debs[@]}"; do
    packages+=("$(dpkg-deb -f "$d" Package)")
  done
  work="$out/test-$codename"
  A="$work/root-user"
  B="$work/root-deps"
  root_remove "$work"
  mkdir -p "$work"

  step "making a minimal $name root"
  must "$work/mmdebstrap.log" root_make "$work/base.tar" "$codename" --variant=apt --include=man-db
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
  head -n 50 "$work/left-behind" | sed 's/^/   /' >&2
  # A failing release's roots stay for a look, until the next run.
  if [ "$failed" -eq "$failed_before" ]; then
    step "removing the $name roots"
    root_remove "$A"
    root_remove "$B"
    rm -f "$work/base.tar"
  fi
}

# The chart's known fringes are corrected by lateral blue -2.5, red 2.0.
chart_settings=(--blue -2.5 --red 2.0 --interpolation cubic)

# prisel-cli's estimate of FILE is reliable and within TOLERANCE of lateral
# BLUE and RED, without axis shifts.  prisel-cli is the command in prisel_cli.
estimate_near() {   # estimate_near FILE BLUE RED TOLERANCE
  local json key want value
  json=$("${prisel_cli[@]}" --estimate --json "$1") || return 1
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

# prisel-auto's result, the line "auto (BLUE RED X-BLUE X-RED Y-BLUE Y-RED
# CONFIDENCE)" in RESULTS, is within 0.1 of the chart's fringes.
auto_measures_chart() {   # auto_measures_chart RESULTS
  awk '$1 == "auto" { gsub(/[()]/, ""); b = $2 + 2.5; r = $3 - 2.0
                      ok = (b < 0.1 && b > -0.1 && r < 0.1 && r > -0.1) } END { exit !ok }' "$1"
}

# COMMAND in the user's root as a user runs it: unprivileged (Debian's
# nobody and nogroup), with HOME in the test's folder, which becomes theirs.
# (GIMP 3 run as root would leave its Python plug-ins' byte code in the
# system plug-in folder.)
as_user() {   # as_user COMMAND...
  chown -R 65534:65534 "$A$t"
  chroot --userspec=65534:65534 --groups=65534 "$A" /usr/bin/env -i \
    PATH=/usr/bin:/bin HOME=$t/home LANG=C.UTF-8 "$@"
}

# The GIMP batch's results file has the line LINE.
reported() { grep -qxF "$1" "$results"; }   # reported LINE
# Two files of the test's folder in the user's root have the same bytes.
same() { cmp "$A$t/$1" "$A$t/$2"; }         # same FILE FILE

# pluginrc names each plug-in GIMP (2.10 or 3) found by its folder:
# ${gimp_plug_in_dir} for the system's, ${gimp_dir} for the profile's.
from_system_folder() {   # from_system_folder PROFILE PLUG-IN...
  local profile=$1 p
  shift
  [ ! -e "$profile/plug-ins" ] || return 1
  for p in "$@"; do
    grep -qF "(plug-in-def \"\${gimp_plug_in_dir}/plug-ins/$p/$p\"" "$profile/pluginrc" || return 1
  done
}

# cli_outputs DIR COMMAND...: the outputs of prisel-cli (run as COMMAND in
# the user's root) for a fixed set of cases in the root's DIR, which holds
# chart.png: the chart as 8 and 16-bit PNG, 8-bit and float TIFF and JPEG
# (made from it by COMMAND), each corrected in each interpolation and
# measured, and a region, the preview saturation and two depth conversions.
cli_outputs() {
  local dir=$1 in mode
  shift
  local amounts=(--blue -2.5 --red 2.0 --x-blue 0.3 --y-red -0.7)
  "$@" -q -j 2 -o "$dir/in16.png" --depth 16 "$dir/chart.png" &&
  "$@" -q -j 2 -o "$dir/in8.tif" "$dir/chart.png" &&
  "$@" -q -j 2 -o "$dir/inf.tif" --depth float "$dir/chart.png" &&
  "$@" -q -j 2 -o "$dir/in.jpg" "$dir/chart.png" || return 1
  for in in chart.png in16.png in8.tif inf.tif in.jpg; do
    for mode in none linear cubic; do
      "$@" -q -j 2 "${amounts[@]}" --interpolation "$mode" -o "$dir/out-$mode-$in" "$dir/$in" || return 1
    done
    "$@" -j 2 --estimate --json "$dir/$in" >"$A$dir/estimate-$in.json" || return 1
    sed -i "s|$dir/||" "$A$dir/estimate-$in.json"
  done
  "$@" -q -j 2 "${amounts[@]}" --region 100,50,300,200 -o "$dir/out-region.png" "$dir/chart.png" &&
  "$@" -q -j 2 "${amounts[@]}" --preview-saturation 60 -o "$dir/out-saturation.png" "$dir/chart.png" &&
  "$@" -q -j 2 "${amounts[@]}" --interpolation cubic --depth 16 -o "$dir/out-f-16.png" "$dir/inf.tif" &&
  "$@" -q -j 2 "${amounts[@]}" --interpolation cubic --depth 8 -o "$dir/out-16-8.jpg" "$dir/in16.png"
}

# The installed prisel-cli and REFERENCE (prisel-cli built with the tests'
# flags) give the same files for cli_outputs' cases, in the user's root
# with its libraries.
same_outputs() {   # same_outputs REFERENCE
  local d
  for d in packaged reference; do
    rm -rf "${A:?}$t/$d"
    mkdir -p "$A$t/$d"
    cp "$src/samples/chart.png" "$A$t/$d/"
  done
  cp "$1" "$A$t/reference/prisel-cli"
  cli_outputs $t/packaged in_root "$A" prisel-cli || return 1
  cli_outputs $t/reference in_root "$A" $t/reference/prisel-cli || return 1
  rm "$A$t/reference/prisel-cli"
  echo "   $(find "$A$t/packaged" -type f | wc -l) files compared"
  diff -r "$A$t/packaged" "$A$t/reference"
}

# man shows PAGE in the user's root without a warning (as lintian runs it).
man_quiet() {   # man_quiet PAGE
  local err
  err=$(in_root "$A" env MANROFFSEQ= MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null) &&
    [ -z "$err" ] && return 0
  echo "$err" | head -n 20 >&2
  return 1
}

# prisel-cli in the user's root, on either release; REFERENCE is prisel-cli
# built with the tests' flags for the release.
checks_cli() {   # checks_cli REFERENCE
  local page=/usr/share/man/man1/prisel-cli.1.gz
  check "prisel-cli --version says $version" \
    test "$(in_root "$A" prisel-cli --version)" = "prisel-cli $version"
  check "man finds prisel-cli's manual page" test "$(in_root "$A" man -w prisel-cli)" = "$page"
  check "its whatis entry is indexed" \
    eval 'in_root "$A" whatis prisel-cli | grep -q "^prisel-cli (1) *- correct lateral chromatic aberration"'
  check "man shows the page without a warning" man_quiet "$page"
  check "prisel-cli gives the bytes of the one built with the tests' flags" same_outputs "$1"
}

# FOLDER holds a compiled catalog for every language of po/LINGUAS.
has_catalogs() {   # has_catalogs FOLDER
  local lang
  for lang in $(grep -E '^[A-Za-z_@]+$' "$src/po/LINGUAS"); do
    test -s "$1/$lang/LC_MESSAGES/prisel.mo" || return 1
  done
}

# Debian 12: prisel-cli and the GIMP 2.10 plug-ins.
checks_bookworm() {
  local dep p results plugindir
  plugindir=$(gimptool-2.0 --gimpplugindir)/plug-ins
  for dep in gimp libgimp2.0 libexiv2-27 libtiff6; do
    check "apt pulled in $dep" pulled_in "$dep"
  done
  prisel_cli=(in_root "$A" prisel-cli)
  checks_cli "$src/build/src/cli/prisel-cli"
  for p in prisel prisel-auto; do
    check "$p is in the system plug-in folder" test -x "$A$plugindir/$p/$p"
    check "$p carries its catalogs" has_catalogs "$A$plugindir/$p/locale"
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
  as_user env GIMP2_DIRECTORY=$t/profile timeout 300 \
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
  check "prisel-auto measures the chart's fringes (blue -2.5, red 2.0)" auto_measures_chart "$results"
}

# Debian 13: prisel-cli, the GIMP 3 plug-ins and the GEGL operation.  The
# reference bytes come from prisel-cli for Debian 13 and for Debian 12 (the
# host's package build) alike.
checks_trixie() {
  local dep p results plugindir moduledir
  local op='("prisel:chromatic-aberration")'
  prisel_cli=(in_root "$A" prisel-cli)
  for dep in gimp libgimp-3.0-0 libgegl-0.4-0t64 libbabl-0.1-0 libexiv2-28 libtiff6; do
    check "apt pulled in $dep" pulled_in "$dep"
  done
  checks_cli "$src/build-gimp3/build/src/cli/prisel-cli"
  # The folders in which GIMP 3 and GEGL keep their own plug-ins.
  plugindir=$(in_root "$A" dpkg -L gimp | grep -m 1 '/gimp/3\.0/plug-ins$' || true)
  moduledir=$(in_root "$A" dpkg -L libgegl-0.4-0t64 | grep -m 1 '/gegl-0\.4$' || true)
  for p in prisel prisel-auto; do
    check "$p is in GIMP 3's plug-in folder" test -n "$plugindir" -a -x "$A$plugindir/$p/$p"
    check "$p carries its catalogs" has_catalogs "$A$plugindir/$p/locale"
  done
  check "prisel.so is in GEGL's module folder" test -n "$moduledir" -a -f "$A$moduledir/prisel.so"
  check "the GEGL module carries its catalogs" has_catalogs "$A$moduledir/prisel/locale"

  cp "$src/samples/chart.png" "$A$t/chart.png"
  "${prisel_cli[@]}" -q "${chart_settings[@]}" -o $t/cli.png $t/chart.png
  "$out/build/src/cli/prisel-cli" -q "${chart_settings[@]}" -o "$A$t/cli12.png" "$A$t/chart.png"
  # HOME, the profile and the user's data folder (XDG_DATA_HOME, which
  # holds the user's GEGL modules) start empty.
  mkdir -p "$A$t/home" "$A$t/profile" "$A$t/data"
  cat >"$A$t/check.scm" <<EOF
(define port (open-output-file "$t/results.txt"))
(define (report name value)
  (display name port) (display " " port) (write value port) (newline port))
(define (load-image name) (car (gimp-file-load RUN-NONINTERACTIVE (string-append "$t/" name))))
(define (save img name) (gimp-file-save RUN-NONINTERACTIVE img (string-append "$t/" name) -1))
(define (layer img) (vector-ref (car (gimp-image-get-layers img)) 0))
(define (copy img) (car (gimp-image-duplicate img)))
(define (filters drw)
  (map (lambda (f) (car (gimp-drawable-filter-get-operation-name f)))
       (vector->list (car (gimp-drawable-get-filters drw)))))
(define (correct img . options)
  (catch "ERR" (apply plug-in-prisel
                      (append (list #:run-mode RUN-NONINTERACTIVE #:image img
                                    #:drawables (vector (layer img))
                                    #:blue -2.5 #:red 2.0 #:interpolation "cubic")
                              options))))

(report "plug-in-prisel" (car (gimp-pdb-procedure-exists "plug-in-prisel")))
(report "plug-in-prisel-auto" (car (gimp-pdb-procedure-exists "plug-in-prisel-auto")))
(define chart (load-image "chart.png"))
(save chart "chart.ppm")
(save (load-image "cli.png") "cli.ppm")
(save (load-image "cli12.png") "cli12.ppm")

(define img (copy chart))
(report "correct" (correct img))
(save img "gimp.png")
(save img "gimp.ppm")

; The operation as a script (or Tools > GEGL Operation) adds it.
(define fimg (copy chart))
(define flayer (layer fimg))
(define filter (catch "ERR" (car (gimp-drawable-filter-new flayer "prisel:chromatic-aberration"
                                                           "Chromatic Aberration"))))
(report "filter-new" (if (equal? filter "ERR") "ERR" "ok"))
(report "filter-configure"
        (catch "ERR" (gimp-drawable-filter-configure filter LAYER-MODE-REPLACE 1.0
                       "blue" -2.5 "red" 2.0 "interpolation" "cubic")))
(report "filter-append" (catch "ERR" (gimp-drawable-append-filter flayer filter)))
(report "filters" (filters flayer))
(save fimg "filter.ppm")
(gimp-drawable-filter-set-visible filter FALSE)
(save fimg "filter-hidden.ppm")
(gimp-drawable-filter-set-visible filter TRUE)
(save fimg "filter.xcf")
(define ximg (load-image "filter.xcf"))
(report "xcf-filters" (filters (layer ximg)))
(save ximg "filter-xcf.ppm")
(gimp-drawable-merge-filters flayer)
(report "merged-filters" (filters flayer))
(save fimg "filter-merged.ppm")

; The plug-in's own option.
(define nimg (copy chart))
(report "non-destructive" (correct nimg #:non-destructive TRUE))
(report "nd-filters" (filters (layer nimg)))
(save nimg "non-destructive.ppm")

(define aimg (copy chart))
(report "auto" (catch "ERR" (plug-in-prisel-auto #:run-mode RUN-NONINTERACTIVE #:image aimg
                              #:drawables (vector (layer aimg)))))
(display "END" port) (newline port)
(close-output-port port)
EOF
  as_user env GIMP3_DIRECTORY=$t/profile XDG_DATA_HOME=$t/data timeout 300 \
    gimp-console-3.0 -i -d -f --batch-interpreter=plug-in-script-fu-eval \
    -b "(load \"$t/check.scm\")" --quit </dev/null >"$work/gimp.log" 2>&1 || true
  results="$A$t/results.txt"
  touch "$results"
  cp "$results" "$work/gimp-results.txt"
  check "the GIMP 3 batch ran to its end" reported END
  check "GIMP 3 finds plug-in-prisel" reported 'plug-in-prisel 1'
  check "GIMP 3 finds plug-in-prisel-auto" reported 'plug-in-prisel-auto 1'
  check "GIMP 3 found them in the system folder, not in the profile" \
    from_system_folder "$A$t/profile" prisel prisel-auto
  check "plug-in-prisel corrects the chart" reported 'correct (#t)'
  check "the correction is prisel-cli's, byte for byte" same gimp.ppm cli.ppm
  check "the correction is that of prisel-cli for Debian 12 too" same gimp.ppm cli12.ppm
  check "prisel-cli measures no fringe left in GIMP 3's correction" estimate_near $t/gimp.png 0 0 0.1
  check "no GEGL module in the user's folders: the operation is the system folder's" \
    test -z "$(find "$A$t/data" "$A$t/home" -name '*.so')"
  check "GIMP 3 finds the GEGL operation" reported 'filter-new "ok"'
  check "the operation takes the settings and is the layer's filter" \
    eval 'reported "filter-configure ()" && reported "filter-append ()" && reported "filters $op"'
  check "the filter shows the correction, byte for byte" same filter.ppm cli.ppm
  check "the filter is non-destructive: hidden, it shows the layer's own pixels" \
    same filter-hidden.ppm chart.ppm
  check "the filter comes back from an XCF file, the same" \
    eval 'reported "xcf-filters $op" && same filter-xcf.ppm cli.ppm'
  check "merging the filter gives the same pixels" \
    eval 'reported "merged-filters ()" && same filter-merged.ppm cli.ppm'
  check "plug-in-prisel's non-destructive option adds the operation, the same" \
    eval 'reported "non-destructive (#t)" && reported "nd-filters $op" && same non-destructive.ppm cli.ppm'
  check "prisel-auto measures the chart's fringes (blue -2.5, red 2.0)" auto_measures_chart "$results"
}

# ELF files built with the hardening flags.  A function that has a fortified
# variant (as lintian lists them; memcpy, memmove and memset left out, as
# there) may be called plainly where the compiler cannot tell the size, but
# then some call must be fortified.
fortifiable='asprintf|confstr|dprintf|fgets|fgets_unlocked|fprintf|fread|fread_unlocked|getcwd|gethostname|gets'
fortifiable+='|getwd|longjmp|mbstowcs|mempcpy|poll|ppoll|pread|pread64|printf|read|readlink|readlinkat|realpath'
fortifiable+='|recv|recvfrom|snprintf|sprintf|stpcpy|stpncpy|strcat|strcpy|strncat|strncpy|syslog|ttyname_r'
fortifiable+='|vasprintf|vdprintf|vfprintf|vprintf|vsnprintf|vsprintf|vsyslog|wcrtomb|wcscpy|wcstombs|wctomb'
hardened() {   # hardened FILE
  local f=$1 dynamic symbols imports
  dynamic=$(readelf -dW "$f") && symbols=$(readelf --dyn-syms -W "$f") || return 1
  imports=$(awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' <<<"$symbols")
  local ok=0
  grep -qx '__stack_chk_fail' <<<"$imports" || { echo "   $f: no stack protector" >&2; ok=1; }
  readelf -lW "$f" | grep -q 'GNU_RELRO' || { echo "   $f: no RELRO segment" >&2; ok=1; }
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || { echo "   $f: no BIND_NOW" >&2; ok=1; }
  if readelf -hW "$f" | grep -q 'Type:.*EXEC'; then
    echo "   $f: not position-independent" >&2; ok=1
  fi
  if [ -x "$f" ] && ! grep -Eq '\(FLAGS_1\).*PIE' <<<"$dynamic"; then
    echo "   $f: an executable that is no PIE" >&2; ok=1
  fi
  if grep -Eqx "$fortifiable" <<<"$imports" && ! grep -Eq '^__[a-z0-9_]+_chk$' <<<"$imports"; then
    echo "   $f: calls $(grep -Ex "$fortifiable" <<<"$imports" | tr '\n' ' ')and no fortified function" >&2; ok=1
  fi
  return $ok
}

# prisel-cli built with the tests' flags for each release, in scripts/test.sh's
# build folders (configured as it configures them when they are missing).
reference_cli() {
  local jobs
  jobs=$(nproc)
  [ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRISEL_REQUIRE_ALL=ON
  cmake --build build -j "$jobs" --target prisel-cli
  scripts/gimp3-root.sh sh -c '[ -f build-gimp3/build/CMakeCache.txt ] ||
      cmake -S . -B build-gimp3/build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRISEL_BUILD_CLI=ON \
        -DPRISEL_BUILD_BENCH=OFF -DPRISEL_REQUIRE_ALL=ON &&
    cmake --build build-gimp3/build -j "$1" --target prisel-cli' sh "$jobs"
}

cd "$src"
command -v mmdebstrap >/dev/null || { echo "$0: mmdebstrap is missing (scripts/deps.sh)" >&2; exit 1; }
command -v lintian >/dev/null || { echo "$0: lintian is missing (scripts/deps.sh)" >&2; exit 1; }
version=$(sed -n 's/^project(prisel VERSION \([^ )]*\).*/\1/p' "$src/CMakeLists.txt")
revision=$(dpkg-parsechangelog -l "$src/packaging/changelog" -SVersion)
revision=${revision##*-}
releases=(debian12 debian13)

step "building the packages"
mkdir -p "$out"
rm -f "$out"/*.log
must "$out/package.log" "$src/scripts/package.sh"
step "building them again, in other build folders"
root_remove "$out/again"
must "$out/package-again.log" "$src/scripts/package.sh" "$out/again"
for r in "${releases[@]}"; do
  for d in "$out/$r"/prisel-*.deb; do
    check "$r/${d##*/} is the same at the second build" cmp "$d" "$out/again/$r/${d##*/}"
  done
done
[ "$failed" -gt 0 ] || root_remove "$out/again"

for n in 12 13; do
  for d in "$out/debian$n"/prisel-*.deb; do
    check "debian$n/${d##*/} has the version $version-$revision~deb$n" \
      test "$(dpkg-deb -f "$d" Version)" = "$version-$revision~deb$n"
  done
done
check "prisel-cli for Debian 13 is newer than the one for Debian 12 (an upgrade replaces it)" \
  dpkg --compare-versions "$(dpkg-deb -f "$out"/debian13/prisel-cli_*.deb Version)" gt \
  "$(dpkg-deb -f "$out"/debian12/prisel-cli_*.deb Version)"

step "lintian"
for d in "$out"/debian12/prisel-*.deb; do
  check "lintian (Debian 12) finds no error or warning in ${d##*/}" logged "$out/lintian.log" \
    lintian --fail-on error,warning --display-info "$d"
done
for d in "$out"/debian13/prisel-*.deb; do
  check "lintian (Debian 13) finds no error or warning in ${d##*/}" logged "$out/lintian.log" \
    "$src/scripts/gimp3-root.sh" lintian --fail-on error,warning --display-info "$d"
done
grep -E '^[EWIX]: ' "$out/lintian.log" | sed 's/^/   /' || true

step "hardening"
rm -rf "$out/contents"
for r in "${releases[@]}"; do
  for d in "$out/$r"/prisel-*.deb; do
    c="$out/contents/$r/$(dpkg-deb -f "$d" Package)"
    mkdir -p "$c"
    dpkg-deb -x "$d" "$c"
    while read -r f; do
      check "$r/${f#"$c"/} is hardened" hardened "$f"
    done < <(find "$c" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' sh {} \; -print | LC_ALL=C sort)
  done
done
rm -rf "$out/contents"

step "prisel-cli with the tests' flags, for the comparison of bytes"
must "$out/reference.log" reference_cli

release_test bookworm "Debian 12" checks_bookworm \
  "$out"/debian12/prisel-cli_*.deb "$out"/debian12/prisel-gimp2_*.deb
release_test trixie "Debian 13" checks_trixie \
  "$out"/debian13/prisel-cli_*.deb "$out"/debian13/prisel-gimp3_*.deb

step "done"
echo "package-test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
