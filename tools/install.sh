#!/usr/bin/env bash
# install.sh install|uninstall BUILD PREFIX [DESTDIR]: make install and
# make uninstall. DESTDIR, if given, is an absolute path (the Makefile makes
# it one).
#
# install runs `cmake --install BUILD --prefix PREFIX --strip` below DESTDIR
# and keeps a record in BUILD/install-records/ of the files it put there and
# of the directories that did not exist before (DESTDIR itself among them).
# A second install to the same place keeps the first one's directories.
#
# uninstall removes those files, then those of the directories that are
# empty, deepest first: a directory that was there before stays, and so
# does a symlink into it. Without a record (the install was made from
# another build directory) it removes the files an install would put there
# and no directory, and says so. The files are those of the same install
# made into a scratch directory.
set -euo pipefail
action=$1
build=$2
prefix=${3%/}
destdir=${4:-}
case $destdir in
  "" | /*) ;;
  *) echo "install.sh: DESTDIR must be an absolute path: $destdir" >&2; exit 2 ;;
esac

records=$build/install-records
# One record for each place installed to.
record=$records/$(printf '%s\n%s\n' "$destdir" "$prefix" | sha256sum | cut -c1-16)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/phonebook-install.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
DESTDIR=$scratch cmake --install "$build" --prefix "$prefix" >/dev/null
# Paths as installed, DESTDIR in front: the files, then the directories
# (each after the one that holds it).
files=$scratch.files
dirs=$scratch.dirs
trap 'rm -rf -- "$scratch" "$files" "$dirs"' EXIT
# installed FIND-TESTS...: the scratch install's paths that pass, as installed.
installed() {
  local path
  while IFS= read -r -d '' path; do printf '%s\0' "$destdir${path#.}"; done < <(cd "$scratch" && find . "$@" -print0)
}
installed ! -type d >"$files"
{
  if [ -n "$destdir" ]; then printf '%s\0' "$destdir"; fi
  installed -mindepth 1 -type d
} >"$dirs"

case $action in
  install)
    mkdir -p "$records"
    new=$record.new
    : >"$new"
    # The directories this install makes, and those an earlier one made.
    while IFS= read -r -d '' dir; do
      if [ ! -e "$dir" ] && [ ! -L "$dir" ]; then printf 'd %s\n' "$dir" >>"$new"; fi
    done <"$dirs"
    if [ -f "$record" ]; then grep '^d ' "$record" >>"$new" || true; fi
    DESTDIR=$destdir cmake --install "$build" --prefix "$prefix" --strip
    while IFS= read -r -d '' file; do printf 'f %s\n' "$file" >>"$new"; done <"$files"
    sort -u -o "$new" "$new"
    mv -- "$new" "$record"
    ;;
  uninstall)
    if [ -f "$record" ]; then
      sed -n 's/^f //p' "$record" | tr '\n' '\0' >"$files"
    else
      echo "-- No record of a make install to $destdir$prefix in $build: removing its files, keeping every directory"
    fi
    while IFS= read -r -d '' file; do
      if [ -e "$file" ] || [ -L "$file" ]; then
        rm -f -- "$file"
        echo "-- Removed: $file"
      fi
    done <"$files"
    if [ -f "$record" ]; then
      # Sorted in reverse, a directory comes before the one that holds it.
      while IFS= read -r dir; do
        if [ -d "$dir" ] && [ ! -L "$dir" ] && rmdir -- "$dir" 2>/dev/null; then
          echo "-- Removed: $dir/"
        fi
      done < <(sed -n 's/^d //p' "$record" | sort -r)
      rm -f -- "$record"
    fi
    ;;
  *)
    echo "install.sh: install or uninstall, not $action" >&2
    exit 2
    ;;
esac
