#!/usr/bin/env bash
# uninstall.sh BUILD PREFIX [DESTDIR]: removes what `cmake --install BUILD
# --prefix PREFIX` puts below DESTDIR (make uninstall). The files are those
# of the same install made into a scratch directory; each goes, then each
# of their directories that this leaves empty: below PREFIX, or, with a
# DESTDIR, every one up to DESTDIR itself, which stays.
set -euo pipefail
build=$1
prefix=${2%/}
destdir=${3:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/phonebook-uninstall.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
DESTDIR=$scratch cmake --install "$build" --prefix "$prefix" >/dev/null

cd "$scratch"
while IFS= read -r -d '' path; do
  target=$destdir${path#.}
  if [ -e "$target" ] || [ -L "$target" ]; then
    rm -f -- "$target"
    echo "-- Removed: $target"
  fi
done < <(find . ! -type d -print0)
while IFS= read -r -d '' dir; do
  dir=${dir#.}
  if [ -z "$destdir" ]; then
    case $dir in "$prefix"/*) ;; *) continue ;; esac
  fi
  if [ -d "$destdir$dir" ] && rmdir -- "$destdir$dir" 2>/dev/null; then
    echo "-- Removed: $destdir$dir/"
  fi
done < <(find . -mindepth 1 -depth -type d -print0)
