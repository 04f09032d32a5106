# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers for Debian roots made with mmdebstrap (sourced by scripts).
#   host_debian_sources CODENAME  apt source lines for CODENAME from the host's mirror
#   root_mount DIR                /proc and /dev in the root, for chroot
#   root_unmount DIR              unmounts everything below DIR
#   root_remove DIR               deletes DIR, refusing while anything is mounted in it
#   in_root DIR COMMAND...        runs COMMAND in the root with a clean environment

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

root_unmount() {
  local m
  [ -d "$1" ] || return 0
  root_mounts "$1" | while read -r m; do
    umount "$m" || umount -l "$m"
  done
}

root_remove() {
  [ -e "$1" ] || return 0
  root_unmount "$1"
  if [ -n "$(root_mounts "$1")" ]; then
    echo "still mounted below $1, not removing it:" >&2
    root_mounts "$1" >&2
    return 1
  fi
  rm -rf "$1"
}

in_root() {
  local dir=$1
  shift
  chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
