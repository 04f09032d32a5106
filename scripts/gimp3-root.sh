#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian 13 (trixie) root for GIMP 3: made once with mmdebstrap under
# build-gimp3/root from the Debian mirror the host's apt uses (its release,
# -updates and -security suites, as scripts/lib/debian-root.sh reads them),
# and made again only when its package list below or those sources change.
#
#   scripts/gimp3-root.sh                 make the root (if needed)
#   scripts/gimp3-root.sh COMMAND ARGS... run COMMAND inside it
#
# A command runs in the current folder, with the checkout (and HOME, and the
# X11 socket folder when there is one) bound at the same paths, and
# GIMP3_DIRECTORY, HOME, DISPLAY and XAUTHORITY passed through; XAUTHORITY's
# file is bound too (read-only) where neither brings it, as desktops keep it
# under /run/user/UID.  It runs as the calling user (the one behind sudo, if
# any).  The mounts (proc, /dev, the
# binds) live in a private mount namespace of their own, so they never reach
# the host's mount table, and are unmounted when the command ends.
# Needs root (asks sudo otherwise).
set -euo pipefail

checkout=$(cd "$(dirname "$0")/.." && pwd)
. "$checkout/scripts/lib/debian-root.sh"
base="$checkout/build-gimp3"
root="$base/root"
stamp="$base/root.stamp"

# Everything the GIMP 3 build, prisel-cli's build and their tests need
# (the benchmarks' libraries are left out: the build skips that area).
suite=trixie
packages=(
  gimp libgimp-3.0-dev
  build-essential cmake pkg-config libgtest-dev libpng-dev libx11-dev
  liblensfun-dev liblensfun-data-v1
  python3 xvfb xauth xdotool xclip imagemagick
  util-linux
  # prisel-cli (Exiv2 0.28 here) and its tests, which read images back
  # with OpenImageIO; man-db checks its manual page.
  libexiv2-dev libtiff-dev libjpeg62-turbo-dev libopenimageio-dev man-db
  # The packages (scripts/package.sh): CPack finds the executables with
  # file, and dpkg-shlibdeps (build-essential's dpkg-dev) their
  # dependencies; lintian checks them as Debian 13 does.
  file lintian
  # The catalogs of the plug-ins' text domain (xgettext, msgfmt), and the
  # locales in which their tests run GIMP 3 (Debian 13's C.UTF-8 reads no
  # catalog).
  gettext locales
)
# The languages whose translations (GIMP's own among them) the root keeps,
# those of the plug-ins' catalogs, and the locales the translation tests
# run in.
locales=(de es fr it ja pt_BR)
locale_names=(de_DE es_ES fr_FR ja_JP)

die() { echo "gimp3-root.sh: $*" >&2; exit 1; }

wanted() {
  printf '%s\n' "suite $suite" "${packages[@]}" "locales ${locales[*]}" "locale names ${locale_names[*]}"
  host_debian_sources "$suite"
}

root_current() {
  [ -d "$root" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(wanted)" ]
}

make_root() {
  if ! command -v mmdebstrap >/dev/null; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mmdebstrap
  fi
  [ -n "$(host_debian_sources "$suite")" ] || die "no Debian mirror found in the host's apt sources"
  echo "gimp3-root.sh: making the $suite root in $root from:" >&2
  host_debian_sources "$suite" | sed 's/^/  /' >&2
  local new="$root.new"
  # A run cut short may have left mounts in either: root_remove unmounts
  # them, and removes nothing while anything is still mounted.
  root_remove "$root" || die "not removing $root"
  root_remove "$new" || die "not removing $new"
  rm -f "$stamp"
  local list
  list=$(IFS=,; echo "${packages[*]}")
  local keep=() l
  for l in "${locales[@]}"; do keep+=(--dpkgopt="path-include=/usr/share/locale/$l/*"); done
  for l in "${locale_names[@]}"; do
    keep+=(--customize-hook="chroot \"\$1\" localedef -c -i $l -f UTF-8 $l.UTF-8")
  done
  root_make "$new" "$suite" --variant=apt \
    --aptopt='APT::Install-Recommends "false"' \
    --aptopt='Acquire::Retries "3"' \
    --dpkgopt='path-exclude=/usr/share/doc/*' \
    --dpkgopt='path-include=/usr/share/doc/*/copyright' \
    --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' "${keep[@]}" \
    --include="$list"
  mv "$new" "$root"
  wanted >"$stamp"
}

# Whether PATH is FOLDER or below it.
below() { [ "$1" = "$2" ] || [ "${1#"$2"/}" != "$1" ]; }

# The X cookie bound by itself, and what was made for its mount point.
xauth_file=
xauth_made=

# After the command: every mount undone, the cookie's mount point removed.
leave_inside() {
  root_unmount "$root"
  [ -z "$xauth_file" ] || root_unbind_file "$root" "$xauth_file" "$xauth_made"
}

# Inside the private mount namespace: mount, run, unmount.
run_inside() {
  local cwd=$1; shift
  local home=
  trap leave_inside EXIT
  trap 'exit 130' INT TERM HUP

  root_mount "$root"
  root_bind "$root" "$checkout"
  if [ -n "${HOME:-}" ] && [ -d "$HOME" ] && [ "$HOME" != / ] &&
     [ "${HOME#"$checkout"/}" = "$HOME" ] && [ "$HOME" != "$checkout" ]; then
    root_bind "$root" "$HOME"
    home=$HOME
  fi
  [ -d /tmp/.X11-unix ] && root_bind "$root" /tmp/.X11-unix
  # The cookie, where neither HOME nor the checkout brings it: that file
  # alone, read-only, and (for a caller other than root) only the caller's
  # own.
  local uid=${PRISEL_ROOT_UID:-0}
  if [ -n "${XAUTHORITY:-}" ] && ! below "$XAUTHORITY" "$checkout" &&
     { [ -z "$home" ] || ! below "$XAUTHORITY" "$home"; }; then
    if { [ "$uid" = 0 ] || [ "$(stat -L -c %u -- "$XAUTHORITY" 2>/dev/null)" = "$uid" ]; } &&
       xauth_made=$(root_bind_file "$root" "$XAUTHORITY"); then
      xauth_file=$XAUTHORITY
    else
      echo "gimp3-root.sh: not binding XAUTHORITY ($XAUTHORITY): not a file of" \
           "yours, or its folders in the root are links" >&2
    fi
  fi

  local env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
             LANG=C.UTF-8 TERM="${TERM:-dumb}")
  local v
  for v in GIMP3_DIRECTORY HOME DISPLAY XAUTHORITY; do
    [ -n "${!v:-}" ] && env+=("$v=${!v}")
  done
  local as=()
  if [ -n "${PRISEL_ROOT_UID:-}" ] && [ "$PRISEL_ROOT_UID" != 0 ]; then
    as=(setpriv --reuid="$PRISEL_ROOT_UID" --regid="$PRISEL_ROOT_GID" --clear-groups)
  fi
  local status=0
  chroot "$root" /usr/bin/env -i "${env[@]}" "${as[@]}" \
    /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$cwd" "$@" || status=$?
  leave_inside
  return "$status"
}

if [ "${1:-}" = --inside ]; then
  shift
  run_inside "$@"
  exit
fi

# Made by the caller, so that the build folders beside the root are theirs.
mkdir -p "$base"
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=GIMP3_DIRECTORY,HOME,DISPLAY,XAUTHORITY \
    PRISEL_ROOT_UID="$(id -u)" PRISEL_ROOT_GID="$(id -g)" "$0" "$@"
fi

# Every run holds a shared lock for as long as it uses the root; the root is
# made (again) only under the exclusive one, so never while a command runs
# in it.
exec 9>>"$base/root.lock"
flock -s 9
if ! root_current; then
  flock -u 9
  flock -x 9
  root_current || make_root
  flock -s 9
fi
[ $# -gt 0 ] || exit 0
exec unshare --mount --propagation private -- "$0" --inside "$PWD" "$@"
