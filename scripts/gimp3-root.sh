#!/usr/bin/env bash
# The Debian 13 (trixie) root for GIMP 3: made once with mmdebstrap under
# build-gimp3/root from the Debian mirror the host's apt uses, and made again
# only when its package list below changes.
#
#   scripts/gimp3-root.sh                 make the root (if needed)
#   scripts/gimp3-root.sh COMMAND ARGS... run COMMAND inside it
#
# A command runs in the current folder, with the checkout (and HOME, and the
# X11 socket folder when there is one) bound at the same paths, and
# GIMP3_DIRECTORY, HOME, DISPLAY and XAUTHORITY passed through; it runs as the
# calling user (the one behind sudo, if any).  The mounts (proc, /dev, the
# binds) live in a private mount namespace of their own, so they never reach
# the host's mount table, and are unmounted when the command ends.
# Needs root (asks sudo otherwise).
set -euo pipefail

checkout=$(cd "$(dirname "$0")/.." && pwd)
base="$checkout/build-gimp3"
root="$base/root"
stamp="$base/root.stamp"

# Everything the GIMP 3 build and its tests need (the CLI's and the
# benchmarks' libraries are left out: the build skips those areas).
suite=trixie
packages=(
  gimp libgimp-3.0-dev
  build-essential cmake pkg-config libgtest-dev libpng-dev libx11-dev
  python3 xvfb xauth xdotool xclip imagemagick
  util-linux
)

die() { echo "gimp3-root.sh: $*" >&2; exit 1; }

# The URI of the host's own Debian suite in its apt sources (one-line
# sources.list files and deb822 .sources files).
host_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 1
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # deb [options] URI SUITE COMPONENTS...
    awk -v s="$codename" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == s) { print $i; exit }
      }' "$f"
  done | head -n 1 | grep . && return 0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Stanzas separated by blank lines; Types, URIs and Suites fields.
    awk -v s="$codename" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " s " ") && uris != "") {
          split(uris, u, " "); print u[1]; found = 1; exit
        }
        types = suites = uris = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { key = $1; sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
        if (key == "Types") types = $0
        else if (key == "Suites") suites = $0
        else if (key == "URIs") uris = $0 }
      END { if (!found) flush() }' "$f"
  done | head -n 1 | grep .
}

# Nothing may be mounted under a folder that is about to be removed.
assert_unmounted() {
  if awk -v r="$1" '$2 == r || index($2, r "/") == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    die "something is still mounted under $1 (see /proc/mounts); not touching it"
  fi
}

wanted() { printf '%s\n' "suite $suite" "${packages[@]}"; }

root_current() {
  [ -d "$root" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(wanted)" ]
}

make_root() {
  local mirror
  if ! command -v mmdebstrap >/dev/null; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mmdebstrap
  fi
  mirror=$(host_mirror) || die "no Debian mirror found in the host's apt sources"
  echo "gimp3-root.sh: making the $suite root in $root from $mirror" >&2
  local new="$root.new"
  for d in "$root" "$new"; do
    if [ -e "$d" ]; then
      assert_unmounted "$d"
      rm -rf --one-file-system "$d"
    fi
  done
  rm -f "$stamp"
  local list
  list=$(IFS=,; echo "${packages[*]}")
  mmdebstrap --variant=apt --components=main \
    --aptopt='APT::Install-Recommends "false"' \
    --aptopt='Acquire::Retries "3"' \
    --dpkgopt='path-exclude=/usr/share/doc/*' \
    --dpkgopt='path-include=/usr/share/doc/*/copyright' \
    --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' \
    --include="$list" \
    "$suite" "$new" "$mirror"
  mv "$new" "$root"
  wanted >"$stamp"
}

# The mounts made inside the namespace, undone in reverse order.
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true
  done
  mounted=()
}

# Inside the private mount namespace: mount, run, unmount.
run_inside() {
  local cwd=$1; shift
  trap cleanup EXIT
  trap 'exit 130' INT TERM HUP

  bind() { # bind SOURCE at the same path inside the root
    mkdir -p "$root$1"
    mount --bind "$1" "$root$1"
    mounted+=("$root$1")
  }
  mount -t proc proc "$root/proc"
  mounted+=("$root/proc")
  # /dev: recursive bind, made a slave at once, so that no unmount inside
  # the root can travel back to the host's /dev.
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mounted+=("$root/dev")
  bind "$checkout"
  if [ -n "${HOME:-}" ] && [ -d "$HOME" ] && [ "$HOME" != / ] &&
     [ "${HOME#"$checkout"/}" = "$HOME" ] && [ "$HOME" != "$checkout" ]; then
    bind "$HOME"
  fi
  [ -d /tmp/.X11-unix ] && bind /tmp/.X11-unix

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
  cleanup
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
