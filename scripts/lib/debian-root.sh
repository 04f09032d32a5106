# SPDX-License-Identifier: GPL-3.0-or-later
# Debian roots made with mmdebstrap from the host's own apt mirror, and
# commands run in them (sourced by scripts/gimp3-root.sh and
# scripts/package-test.sh).
#   host_debian_sources CODENAME    apt source lines for CODENAME from the host's mirror
#   root_make TARGET CODENAME OPT.. mmdebstrap of CODENAME into TARGET (a folder or a .tar)
#   private_mounts "$0" "$@"        runs the calling script again in a mount namespace of its own
#   root_mount DIR                  /proc and /dev in the root, for chroot
#   root_bind DIR PATH              PATH (a host folder) at the same path in the root
#   root_bind_file DIR FILE         FILE (a host file) read-only at the same path in the root;
#                                   prints the first path it made there for it
#   root_unbind_file DIR FILE MADE  removes what root_bind_file made, once unmounted
#   root_mounts DIR                 the mount points below DIR, deepest first
#   root_unmount DIR                unmounts everything below DIR
#   root_remove DIR                 deletes DIR, refusing while anything is mounted in it
#   in_root DIR COMMAND...          runs COMMAND in the root with a clean environment

# One-line apt sources for Debian CODENAME from the host's own apt sources:
# every "deb" entry for the host's release (its codename, -updates,
# -security, ...), with the host's codename replaced by CODENAME.
host_debian_sources() {
  local target=$1 host f uris suites comps uri suite
  host=$(. /etc/os-release && echo "$VERSION_CODENAME")
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      # deb822: one paragraph per entry; a line that starts with a blank
      # continues the field before it.
      awk 'function flush() {
             if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris != "" && suites != "")
               print uris "\t" suites "\t" comps
             types = uris = suites = comps = key = ""; enabled = "yes" }
           BEGIN { enabled = "yes" }
           /^#/ { next }
           /^[ \t]*$/ { flush(); next }
           /^[ \t]/ { sub(/^[ \t]+/, "")
                      if (key == "uris") uris = uris " " $0
                      else if (key == "suites") suites = suites " " $0
                      else if (key == "components") comps = comps " " $0
                      next }
           { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^[ \t]+/, "")
             if (key == "types") types = $0; else if (key == "uris") uris = $0
             else if (key == "suites") suites = $0; else if (key == "components") comps = $0
             else if (key == "enabled") enabled = tolower($0) }
           END { flush() }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -e "$f" ] || continue
      awk '$1 == "deb" { i = 2
                         if ($2 ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
                         comps = ""
                         for (j = i + 2; j <= NF && $j !~ /^#/; j++) comps = comps (comps == "" ? "" : " ") $j
                         print $i "\t" $(i + 1) "\t" comps }' "$f"
    done
  } | while IFS=$'\t' read -r uris suites comps; do
    for uri in $uris; do
      for suite in $suites; do
        case $suite in
          "$host" | "$host"-*) echo "deb $uri ${target}${suite#"$host"} ${comps:-main}" ;;
        esac
      done
    done
  done
}

# mmdebstrap of Debian CODENAME into TARGET from the host's mirror, with
# mmdebstrap's options OPT... (--variant, --include, ...).  It runs in a
# mount namespace of its own, so that the mounts it makes in TARGET (proc,
# sys, dev/pts, dev/shm) go with it even when it is killed.
root_make() {
  local target=$1 codename=$2 sources
  shift 2
  mapfile -t sources < <(host_debian_sources "$codename")
  if [ ${#sources[@]} -eq 0 ]; then
    echo "no Debian source in the host's apt sources" >&2
    return 1
  fi
  unshare --mount --propagation private -- mmdebstrap "$@" "$codename" "$target" "${sources[@]}"
}

# Runs the calling script again, from the start, in a private mount
# namespace: the mounts it makes never reach the host's mount table, and go
# with the namespace when the script ends, however it ends.
#   private_mounts "$0" "$@"    (as the script's first command)
private_mounts() {
  [ "${PRISEL_PRIVATE_MOUNTS:-}" = "$1" ] && return 0
  PRISEL_PRIVATE_MOUNTS=$1 exec unshare --mount --propagation private -- "$@"
}

# The mount points below DIR, deepest (last mounted) first.
root_mounts() {
  local dir
  dir=$(realpath "$1")
  awk '{ print $2 }' /proc/mounts | while read -r m; do
    m=$(printf '%b' "$m")   # /proc/mounts writes blanks as octal escapes
    case $m in "$dir" | "$dir"/*) echo "$m" ;; esac
  done | tac
}

# /proc, and the host's /dev made a slave before anything can unmount it
# recursively, so that no unmount inside the root reaches the host's /dev.
root_mount() {
  mount -t proc proc "$1/proc"
  mount --rbind /dev "$1/dev"
  mount --make-rslave "$1/dev"
}

root_bind() {
  mkdir -p "$1$2"
  mount --bind "$2" "$1$2"
}

# The mount point is made where nothing is (an empty file, and the folders
# above it that are missing), and only inside the root: no folder on the
# way may be a link, which could lead out of it.  Fails, making nothing,
# when FILE is not an absolute path to a regular file or the way is not
# clear.
root_bind_file() {
  local dir=$1 file=$2 made="" p
  case $file in /*) ;; *) return 1 ;; esac
  [ -f "$file" ] || return 1
  dir=$(realpath "$dir") || return 1
  [ "$(realpath -m "$dir$file")" = "$dir$file" ] || return 1
  [ ! -e "$dir$file" ] || [ -f "$dir$file" ] || return 1
  p=$file
  while [ ! -e "$dir$p" ]; do
    made=$p
    p=$(dirname "$p")
  done
  if ! { mkdir -p "$dir$(dirname "$file")" && { [ -e "$dir$file" ] || : >"$dir$file"; } &&
          mount --bind "$file" "$dir$file"; }; then
    root_unbind_file "$dir" "$file" "$made"
    return 1
  fi
  if ! mount -o remount,bind,ro "$dir$file"; then
    umount "$dir$file"
    root_unbind_file "$dir" "$file" "$made"
    return 1
  fi
  echo "$made"
}

# Only what is empty goes: an unlink of a file still mounted fails.
root_unbind_file() {
  local dir=$1 file=$2 made=$3 p
  [ -n "$made" ] || return 0
  dir=$(realpath "$dir") || return 0
  [ -f "$dir$file" ] && [ ! -s "$dir$file" ] && rm -f "$dir$file"
  p=$(dirname "$file")
  while [ "${#p}" -ge "${#made}" ] && [ "$p" != / ]; do
    rmdir "$dir$p" 2>/dev/null || break
    p=$(dirname "$p")
  done
}

# Every mount below DIR is made a slave before the first unmount: one bound
# recursively from the host and left a peer of the host's (a /dev that a run
# cut short had no time to make a slave, mmdebstrap's bind of /sys) would
# otherwise pass each unmount below it on to the host's own mounts.
root_unmount() {
  local m
  [ -d "$1" ] || return 0
  root_mounts "$1" | while read -r m; do
    mount --make-rslave "$m" || exit 1
  done || return 1
  root_mounts "$1" | while read -r m; do
    umount "$m" || umount -l "$m"
  done
}

root_remove() {
  [ -e "$1" ] || return 0
  root_unmount "$1" || :
  if [ -n "$(root_mounts "$1")" ]; then
    echo "still mounted below $1, not removing it:" >&2
    root_mounts "$1" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}

in_root() {
  local dir=$1
  shift
  chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
