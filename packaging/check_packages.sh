#!/usr/bin/env bash
# The packages as a user gets them. Builds both (make package); installs the
# Debian package with dpkg, runs phonebook from the PATH, reads its manual
# pages and removes it again; unzips the Windows zip and runs phonebook.exe
# from it under Wine; lintian over the Debian package must report no error.
#
# Both programs run the session of packaging/session/ on pipes, in a fresh
# directory with a Chinese name: answers.txt is fed in GBK, and what the
# program prints and what a.txt holds at the end must be screen.txt and
# book.txt in GBK, byte for byte. (The three are kept readable, in UTF-8;
# iconv makes the GBK.)
#
# Usage: packaging/check_packages.sh [CMAKE_FLAGS]   (as root, for dpkg)
# What a fresh Debian 12 lacks is installed with apt-get first.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=()
while read -r tool package; do
  [ -e "$tool" ] || command -v "$tool" >/dev/null || packages+=("$package")
done <<'EOF'
dpkg-shlibdeps dpkg-dev
file file
lintian lintian
man man-db
tbl groff-base
unzip unzip
x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64
/usr/lib/wine/wine64 wine64
EOF
if [ ${#packages[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${packages[@]}"
fi

if dpkg -s phonebook >/dev/null 2>&1; then
  echo "phonebook is installed on this machine already: dpkg -r phonebook first"
  exit 1
fi

build="build-package"
windows_build="build-package-windows"
out="build-packages"
make package PACKAGE_BUILD="$build" PACKAGE_WINDOWS_BUILD="$windows_build" PACKAGES="$out" CMAKE_FLAGS="$*"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$out/phonebook_${version}_amd64.deb
zip=$out/phonebook-${version}-win64.zip

work=$(mktemp -d)
installed=no
cleanup() {
  if [ $installed = yes ]; then dpkg -r phonebook >/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/expected"
for name in answers screen book; do
  iconv -f UTF-8 -t GBK "packaging/session/$name.txt" >"$work/expected/$name"
done

# same_bytes WHAT EXPECTED ACTUAL: fails unless the two files are the same
# bytes, showing where they differ, in UTF-8.
same_bytes() {
  cmp -s "$2" "$3" && return
  echo "FAILED: $1 is not the expected bytes (- expected, + got, in UTF-8):"
  diff -u --label expected --label got <(iconv -c -f GBK -t UTF-8 "$2") <(iconv -c -f GBK -t UTF-8 "$3") || true
  cmp "$2" "$3" || true
  exit 1
}

# session WHAT COMMAND...: the session, in a new directory named 通讯录.
session() {
  local what=$1 dir status=0
  shift
  dir=$(mktemp -d "$work/session.XXXXXX")
  mkdir "$dir/通讯录"
  (cd "$dir/通讯录" && "$@" <"$work/expected/answers" >"$dir/screen") || status=$?
  [ $status -eq 0 ] || { echo "FAILED: $what exited with status $status"; exit 1; }
  same_bytes "what $what printed" "$work/expected/screen" "$dir/screen"
  [ -f "$dir/通讯录/a.txt" ] || { echo "FAILED: $what left no a.txt in its directory"; exit 1; }
  same_bytes "the a.txt of $what" "$work/expected/book" "$dir/通讯录/a.txt"
  echo "$what: the session's bytes on standard output and in a.txt as expected"
}

# manual_page LANGUAGE PATH: man finds the installed page there and renders
# it 80 columns wide without a warning.
manual_page() {
  local found
  found=$(LANG=C.UTF-8 man -L "$1" -w phonebook)
  [ "$found" = "$2" ] || { echo "FAILED: man -L $1 finds '$found', not $2"; exit 1; }
  LANG=C.UTF-8 MANWIDTH=80 man -L "$1" --warnings phonebook >"$work/page" 2>"$work/warnings"
  if [ -s "$work/warnings" ]; then
    echo "FAILED: the manual page $2 renders with warnings:"
    cat "$work/warnings"
    exit 1
  fi
  grep -q 'a\.txt' "$work/page" || { echo "FAILED: the manual page $2 does not render"; exit 1; }
}

# ---- the Debian package ------------------------------------------------------------
dpkg-deb --info "$deb"
dpkg -i "$deb"
installed=yes
hash -r
[ "$(command -v phonebook)" = /usr/bin/phonebook ] || { echo "FAILED: phonebook is not on the PATH"; exit 1; }
session "phonebook from the Debian package" phonebook
manual_page en /usr/share/man/man1/phonebook.1.gz
manual_page zh_CN /usr/share/man/zh_CN/man1/phonebook.1.gz
# The page file by itself, in the C locale as well (the English one is ASCII).
zcat /usr/share/man/man1/phonebook.1.gz >"$work/phonebook.1"
warnings=$(LANG=C MANWIDTH=80 man --warnings -l "$work/phonebook.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "FAILED: man -l phonebook.1 in the C locale warns: $warnings"; exit 1; }
echo "the manual pages, English and zh_CN, render without warnings"
dpkg -r phonebook
installed=no
if [ -e /usr/bin/phonebook ] || [ -e /usr/share/doc/phonebook ]; then
  echo "FAILED: dpkg -r left the package's files"
  exit 1
fi

# ---- the Windows zip ------------------------------------------------------------------
unzip -q "$zip" -d "$work/zip"
folder=$work/zip/phonebook-${version}-win64
listing=$(cd "$folder" && LC_ALL=C ls -A)
expected_listing=$(printf '%s\n' README.md README.txt README.zh-CN.md phonebook.exe)
[ "$listing" = "$expected_listing" ] || { echo "FAILED: the zip holds: $listing"; exit 1; }
# README.txt is packaging/README.txt in GBK with CRLF line ends.
sed 's/$/\r/' packaging/README.txt | iconv -f UTF-8 -t GBK >"$work/README.txt"
cmp "$work/README.txt" "$folder/README.txt" || { echo "FAILED: README.txt is not GBK with CRLF line ends"; exit 1; }
# Wine enters a directory with a Chinese name only in a UTF-8 locale.
wine=(env -u LC_ALL LANG=C.UTF-8 WINEPREFIX="$PWD/$windows_build/wine-prefix" WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml=" /usr/lib/wine/wine64)
bash tests/wine_prefix.sh "${wine[@]}"
session "phonebook.exe from the zip, under Wine" "${wine[@]}" "$folder/phonebook.exe"

# ---- lintian ----------------------------------------------------------------------------
lintian --fail-on error "$deb"
echo "lintian: no errors in $deb"
ls -l "$deb" "$zip"
