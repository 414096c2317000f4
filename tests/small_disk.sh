#!/usr/bin/env bash
# small_disk.sh mount|unmount DIR: a tmpfs of 256 KiB and 64 files at DIR,
# a disk that fills up, with bytes or with files, for the Windows data-file
# tests under Wine. Mounting needs root:
# without it (or where the container forbids mounts) nothing is mounted,
# and the test that needs the disk skips, saying why.
set -euo pipefail
action=$1
dir=$2
case $action in
  mount)
    mkdir -p "$dir"
    if mountpoint -q "$dir"; then
      exit 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
      echo "not root: no small disk mounted at $dir"
      exit 0
    fi
    mount -t tmpfs -o size=256k,nr_inodes=64,mode=0755 phonebook-small-disk "$dir" || echo "mount failed: no small disk at $dir"
    ;;
  unmount)
    if mountpoint -q "$dir"; then
      umount "$dir"
    fi
    ;;
  *)
    echo "usage: $0 mount|unmount DIR" >&2
    exit 2
    ;;
esac
