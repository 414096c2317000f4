#!/usr/bin/env bash
# test_as_user.sh BUILD [UID]: every test of BUILD run by CTest as another
# user (UID, default 1001, with no groups), as someone without root runs
# `make test`: the tests that need root skip, each with its reason, and the
# rest must pass. CTest's own files are copied to a scratch directory that
# user may write; the tests run from BUILD, which the user must be able to
# read: where it cannot (a checkout under a directory closed to others,
# such as /root), this says so and runs nothing. Needs root and setpriv.
set -euo pipefail
build=$(realpath "$1")
uid=${2:-1001}
as_user=(setpriv --reuid="$uid" --regid="$uid" --clear-groups)

if ! "${as_user[@]}" test -x "$build/phonebook"; then
  echo "test_as_user.sh: user $uid cannot run $build/phonebook (a directory above it is closed to others): nothing run"
  exit 0
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/phonebook-as-user.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
# Each directory's test list, where CTest looks for it; the lists name the
# tests in BUILD by their full paths.
while IFS= read -r -d '' list; do
  mkdir -p "$scratch/$(dirname "$list")"
  cp -- "$build/$list" "$scratch/$list"
done < <(cd "$build" && find . -name CTestTestfile.cmake -print0)
chown -R "$uid:$uid" "$scratch"
"${as_user[@]}" env HOME="$scratch" \
  ctest --test-dir "$scratch" --output-on-failure -j "${JOBS:-$(nproc)}"
