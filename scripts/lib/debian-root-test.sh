#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Tests root_remove (scripts/lib/debian-root.sh) on the mounts a run cut short
# leaves in a root: it unmounts them without reaching the mounts they were
# bound from, and removes the root.  And root_bind_file: one host file bound
# read-only, nothing left of it afterwards, nothing made through a link.  The "host" is a tmpfs with shared
# propagation (as systemd sets up /) in a mount namespace of the test's own,
# with its own dev/shm and dev/pts; the real /dev is never bound.
# Needs root; exits 77 (skipped) without it.
set -euo pipefail
lib=$(cd "$(dirname "$0")" && pwd)/debian-root.sh
. "$lib"

if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
  echo "skipped: needs root and mount namespaces"
  exit 77
fi
private_mounts "$0" "$@"

scene=$(mktemp -d)
trap 'umount -R "$scene" 2>/dev/null || :; rmdir "$scene"' EXIT
mount -t tmpfs scene "$scene"
mount --make-shared "$scene"
host=$scene/host
mkdir -p "$host/dev" "$host/sys"
mount -t tmpfs dev "$host/dev"
mkdir "$host/dev/shm" "$host/dev/pts"
mount -t tmpfs shm "$host/dev/shm"
mount -t tmpfs pts "$host/dev/pts"
mount -t tmpfs sys "$host/sys"
mkdir "$host/sys/fs"
mount -t tmpfs cgroup "$host/sys/fs"
host_mounts=$(root_mounts "$host")

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# leave ROOT KIND: the mounts a run of KIND cut short leaves in ROOT.
leave() {
  local r=$1
  mkdir -p "$r/proc" "$r/sys" "$r/dev/pts" "$r/dev/shm"
  case $2 in
    mmdebstrap)   # proc, a bind of sys, a devpts of its own, dev/shm bound
      mount -t proc proc "$r/proc"
      mount --rbind "$host/sys" "$r/sys"
      mount -t tmpfs devpts "$r/dev/pts"
      mount --bind "$host/dev/shm" "$r/dev/shm" ;;
    root_mount)   # cut short between the bind of dev and making it a slave
      mount -t proc proc "$r/proc"
      mount --rbind "$host/dev" "$r/dev" ;;
  esac
}

for kind in mmdebstrap root_mount; do
  r="$scene/work/root.new"
  leave "$r" "$kind"
  [ -n "$(root_mounts "$r")" ] || fail "$kind: the fixture mounts nothing"
  root_remove "$r" || fail "$kind: root_remove failed"
  [ ! -e "$r" ] || fail "$kind: the root is still there"
  [ -z "$(root_mounts "$scene/work")" ] || fail "$kind: mounts left: $(root_mounts "$scene/work")"
  [ "$(root_mounts "$host")" = "$host_mounts" ] ||
    fail "$kind: the host's mounts changed: $(root_mounts "$host" | tr '\n' ' ')"
done

# root_bind_file: a host file read-only at its own path in a root, and
# nothing of it left once unmounted; nothing made where the way is a link.
cookie=$scene/xauth/cookie
mkdir -p "$(dirname "$cookie")"
echo secret >"$cookie"
r=$scene/work/root-file
mkdir -p "$r/etc"
if made=$(root_bind_file "$r" "$cookie"); then
  [ "$(cat "$r$cookie" 2>/dev/null)" = secret ] || fail "root_bind_file: the file does not read through"
  if (echo more >>"$r$cookie") 2>/dev/null; then fail "root_bind_file: the file is writable"; fi
  root_unmount "$r"
  root_unbind_file "$r" "$cookie" "$made"
  [ "$(ls -A "$r")" = etc ] || fail "root_bind_file: left in the root: $(ls -A "$r" | tr '\n' ' ')"
  [ -z "$(root_mounts "$r")" ] || fail "root_bind_file: mounts left: $(root_mounts "$r")"
else
  fail "root_bind_file: failed on a plain file"
fi
[ "$(cat "$cookie")" = secret ] || fail "root_bind_file: the host's file changed"

r=$scene/work/root-link
mkdir -p "$(dirname "$r$scene")" "$scene/outside"
ln -s "$scene/outside" "$r$scene"
if root_bind_file "$r" "$cookie" >/dev/null 2>&1; then fail "root_bind_file: bound through a link"; fi
[ -z "$(ls -A "$scene/outside")" ] || fail "root_bind_file: made something through a link"
[ -z "$(root_mounts "$scene/work")" ] || fail "root_bind_file: mounts left: $(root_mounts "$scene/work")"
for bad in "$scene/xauth" "relative/cookie" "$scene/none"; do
  if root_bind_file "$scene/work/root-file" "$bad" >/dev/null 2>&1; then
    fail "root_bind_file: bound $bad"
  fi
done
[ "$(ls -A "$scene/work/root-file")" = etc ] || fail "root_bind_file: a refused file left something"

[ "$failed" -eq 0 ] && echo "ok: root_remove, root_bind_file"
exit "$failed"
