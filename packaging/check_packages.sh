#!/usr/bin/env bash
# The packages as a user gets them, and as a packager takes them. Builds both
# (make package) under umask 077; installs the Debian package with dpkg, runs
# phonebook from the PATH, reads its manual pages, runs hardening-check on it
# and removes it again; unzips the Windows zip, runs phonebook.exe from it
# under Wine and reads its version resource back; checks every mode in both
# packages and in a make install, and that make uninstall takes off what
# make install put there and only the directories it made (an empty one
# and a symlink there before stay; a relative DESTDIR too); lintian --pedantic over the Debian package must
# report no warning and no hardening tag. Last, a clone of HEAD elsewhere packs again, later, under the
# usual umask, in another time zone and locale, and both packages must be
# the same bytes.
#
# Both programs run the session of packaging/session/ on pipes, in a fresh
# directory with a Chinese name: answers.txt is fed in GBK, and what the
# program prints and what a.txt holds at the end must be screen.txt and
# book.txt in GBK, byte for byte. (The three are kept readable, in UTF-8;
# iconv makes the GBK.)
#
# Usage: packaging/check_packages.sh [CMAKE_FLAGS]   (as root, for dpkg)
# What a fresh Debian 12 lacks is installed with apt-get first. The second
# build is a clone of HEAD, so the work tree must hold no change.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=()
while read -r tool package; do
  [ -e "$tool" ] || command -v "$tool" >/dev/null || packages+=("$package")
done <<'EOF'
dpkg-shlibdeps dpkg-dev
file file
hardening-check devscripts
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

if [ -n "$(git status --porcelain)" ]; then
  echo "the work tree has changes: commit them first (the second build is a clone of HEAD)"
  git status --short
  exit 1
fi
# The default is checked: the packages' times come from the last commit.
unset SOURCE_DATE_EPOCH

build="build-package"
windows_build="build-package-windows"
out="build-packages"
cmake_flags="$*"
# package_in DIR: make package in that tree, into its own $out.
package_in() {
  make -C "$1" package PACKAGE_BUILD="$build" PACKAGE_WINDOWS_BUILD="$windows_build" PACKAGES="$out" \
    CMAKE_FLAGS="$cmake_flags"
}
(umask 077 && TZ=UTC0 LC_ALL=C package_in .)
# cpack_value NAME: the value CMake gave CPack for NAME.
cpack_value() {
  sed -n "s/^set($1 \"\\(.*\\)\")\$/\\1/p" "$build/CPackConfig.cmake"
}
version=$(cpack_value CPACK_PACKAGE_VERSION)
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

# modes WHAT: each "MODE PATH" line read is a directory drwxr-xr-x, the
# program (bin/phonebook, phonebook.exe) -rwxr-xr-x, any other file -rw-r--r--.
modes() {
  local what=$1 mode path expected seen=0 bad=0
  while read -r mode path; do
    case $mode:$path in
      d*) expected=drwxr-xr-x ;;
      *:*/bin/phonebook | *:*/phonebook.exe) expected=-rwxr-xr-x ;;
      *) expected=-rw-r--r-- ;;
    esac
    seen=$((seen + 1))
    [ "$mode" = "$expected" ] || { echo "FAILED: in $what, $path is $mode, not $expected"; bad=1; }
  done
  [ $seen -gt 0 ] || { echo "FAILED: $what lists nothing"; exit 1; }
  [ $bad -eq 0 ] || exit 1
  echo "$what: every directory 0755, every file 0644, the program 0755"
}

# stripped WHAT FILE: the ELF program has no symbol table left.
stripped() {
  local description
  description=$(file -b "$2")
  case $description in
    *", stripped"*) echo "$1 is stripped" ;;
    *) echo "FAILED: $1 is not stripped: $description"; exit 1 ;;
  esac
}

# ---- both packages' modes, and the Debian package's documents ------------------------
# tar -tv: MODE OWNER SIZE DATE TIME PATH; zipinfo: MODE VERSION OS SIZE ... PATH.
dpkg-deb --fsys-tarfile "$deb" | tar -tv >"$work/deb-listing"
awk '{ print $1, $6 }' "$work/deb-listing" | modes "the Debian package"
zipinfo "$zip" | awk '$1 ~ /^[-d][-r][-w][-x]/ { print $1, $NF }' | modes "the Windows zip"
# Documents over 4 KB are compressed (the copyright file never is).
big=$(awk '$6 ~ /^\.\/usr\/share\/doc\// && $6 !~ /(\.gz|\/copyright)$/ && $3 > 4096 { print $6 }' "$work/deb-listing")
[ -z "$big" ] || { echo "FAILED: documents over 4 KB left uncompressed: $big"; exit 1; }
for doc in copyright changelog.gz; do
  grep -q " \./usr/share/doc/phonebook/$doc\$" "$work/deb-listing" || { echo "FAILED: the package has no $doc"; exit 1; }
done
echo "the Debian package's documents: the copyright file, the changelog, nothing over 4 KB uncompressed"

# ---- make install and make uninstall, under umask 077 ---------------------------------
# Each case: a PREFIX, and what DESTDIR holds before (- for nothing): items
# split by spaces, file:PATH (another program's file), dir:PATH (an empty
# directory) or link:PATH:TARGET (a symlink). After make uninstall exactly
# those are left, and each symlink still leads to something. The last case
# names DESTDIR relative to this directory, and the stage does not exist
# before: after make uninstall it is gone again.
destdir=$work/destdir
while read -r prefix before; do
  [ "$before" != - ] || before=
  rm -rf "$destdir" && mkdir "$destdir"
  make_destdir=$destdir
  kept=()
  for item in $before; do
    IFS=: read -r kind path target <<<"$item"
    case $kind in
      relative) rmdir "$destdir"; make_destdir=$(realpath --relative-to=. "$destdir"); continue ;;
      file) (umask 022 && mkdir -p "$destdir/$(dirname "$path")" && touch "$destdir/$path") ;;
      dir) (umask 022 && mkdir -p "$destdir/$path") ;;
      link) (umask 022 && mkdir -p "$destdir/$(dirname "$path")" && ln -s "$target" "$destdir/$path") ;;
    esac
    kept+=("./$path")
  done
  (umask 077 && make install BUILD="$build" PREFIX="$prefix" DESTDIR="$make_destdir" >/dev/null)
  # Every mode but those of what was there before.
  (cd "$destdir" && find . -mindepth 1 -printf '%M %p\n') |
    awk 'NR == FNR { kept[$0] = 1; next } !($2 in kept)' <(printf '%s\n' "${kept[@]}") - |
    modes "make install PREFIX=$prefix${before:+ (before: $before)}"
  stripped "the program of make install" "$destdir$prefix/bin/phonebook"
  make uninstall BUILD="$build" PREFIX="$prefix" DESTDIR="$make_destdir" >/dev/null
  if [ "$make_destdir" != "$destdir" ]; then
    [ ! -e "$destdir" ] || { echo "FAILED: make uninstall DESTDIR=$make_destdir left $(find "$destdir")"; exit 1; }
    echo "make uninstall DESTDIR=$make_destdir (relative) took off what make install put there, the stage too"
    continue
  fi
  left=$(cd "$destdir" && find . -mindepth 1 \( ! -type d -o -empty \) | sort)
  expected=$(printf '%s\n' "${kept[@]}" | sort | sed '/^$/d')
  if [ "$left" != "$expected" ]; then
    echo "FAILED: make uninstall PREFIX=$prefix left '$left', not '$expected'"
    exit 1
  fi
  for path in "${kept[@]}"; do
    if [ -L "$destdir/$path" ] && [ ! -e "$destdir/$path" ]; then
      echo "FAILED: make uninstall PREFIX=$prefix left the symlink $path dangling"
      exit 1
    fi
  done
  echo "make uninstall PREFIX=$prefix${before:+ (before: $before)} took off what make install put there"
done <<'CASES'
/usr/local -
/opt/phonebook file:opt/phonebook/bin/other-program
/usr/local dir:usr/local/bin dir:usr/local/share/man link:usr/local/man:share/man
/usr/local relative
CASES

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
# Hardened as Debian builds: PIE, the stack protector, full RELRO with
# BIND_NOW. Two lines cannot say yes on Debian 12 and are left out here:
# control flow integrity (Debian 12's C start files carry no IBT or SHSTK
# mark, so no program linked there has it) and the fortified functions (no
# call of the program is left to check at run time, with _FORTIFY_SOURCE=2
# or 3; see docs/design.md, Building). That every file was compiled with
# _FORTIFY_SOURCE is read from the build's compile commands instead.
stripped "the program of the Debian package" /usr/bin/phonebook
hardening-check --nofortify --nocfprotection /usr/bin/phonebook
commands=$(grep -c '"command":' "$build/compile_commands.json")
fortified=$(grep '"command":' "$build/compile_commands.json" | grep -c -- '-D_FORTIFY_SOURCE=[1-3]' || true)
if [ "$commands" -ne "$fortified" ]; then
  echo "FAILED: $((commands - fortified)) of $commands files compiled without _FORTIFY_SOURCE"
  exit 1
fi
echo "hardening-check passes; all $commands files compiled with _FORTIFY_SOURCE"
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
expected_listing=$(printf '%s\n' LICENSE.txt README.md README.txt README.zh-CN.md phonebook.exe)
[ "$listing" = "$expected_listing" ] || { echo "FAILED: the zip holds: $listing"; exit 1; }
# The texts for Notepad: each is its source in GBK with CRLF line ends.
while read -r text source; do
  sed 's/$/\r/' "$source" | iconv -f UTF-8 -t GBK >"$work/$text"
  cmp "$work/$text" "$folder/$text" || { echo "FAILED: $text is not $source in GBK with CRLF line ends"; exit 1; }
done <<'TEXTS'
README.txt packaging/README.txt
LICENSE.txt LICENSE
TEXTS
# Wine enters a directory with a Chinese name only in a UTF-8 locale.
wine=(env -u LC_ALL LANG=C.UTF-8 WINEPREFIX="$PWD/$windows_build/wine-prefix" WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml=" /usr/lib/wine/wine64)
bash tests/wine_prefix.sh "${wine[@]}"
session "phonebook.exe from the zip, under Wine" "${wine[@]}" "$folder/phonebook.exe"
# What the exe says about itself, read back: its version resource and its
# manifest; ASLR, high-entropy addresses and DEP; no DLL but Windows' own.
exe=$folder/phonebook.exe
x86_64-w64-mingw32-windres -i "$exe" -O rc >"$work/resources.rc"
summary=$(cpack_value CPACK_PACKAGE_DESCRIPTION_SUMMARY)
# require_lines FILE WHAT: FILE holds every line of standard input, else the
# check fails naming WHAT.
require_lines() {
  local line
  while IFS= read -r line; do
    if ! grep -qF -- "$line" "$1"; then
      echo "FAILED: $2 lacks: $line"
      cat "$work/resources.rc"
      exit 1
    fi
  done
}
require_lines "$work/resources.rc" "the exe's resources" <<RESOURCES
 FILEVERSION ${version//./, }, 0
VALUE "FileVersion", "$version"
VALUE "ProductVersion", "$version"
VALUE "ProductName", "phonebook"
VALUE "FileDescription", "$summary"
VALUE "LegalCopyright", "$(grep '^Copyright ' LICENSE)
1 24 /* RT_MANIFEST */
<supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""/>
VALUE "Translation", 0x409, 1200, 0x804, 1200
RESOURCES
# rc_string TEXT: TEXT (UTF-8) as windres writes a string back: as it is
# when it is ASCII, else wide, with \x and the code of each other unit.
rc_string() {
  local unit text="" wide=no
  for unit in $(printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx2); do
    if [ $((16#$unit)) -lt 128 ]; then
      text+=$(printf '%b' "\\x${unit:2:2}")
    else
      text+=$(printf '\\x%x' $((16#$unit)))
      wide=yes
    fi
  done
  if [ $wide = yes ]; then echo "L\"$text\""; else echo "\"$text\""; fi
}
# The Chinese block: the program's Chinese name where a Chinese Windows
# shows it.
sed -n '/BLOCK "080404B0"/,/END/p' "$work/resources.rc" >"$work/chinese.rc"
require_lines "$work/chinese.rc" "the exe's Chinese version block" <<RESOURCES
VALUE "ProductName", $(rc_string "$(cpack_value CPACK_PHONEBOOK_NAME_ZH)")
VALUE "FileDescription", $(rc_string "$(cpack_value CPACK_PHONEBOOK_SUMMARY_ZH)")
VALUE "FileVersion", "$version"
VALUE "LegalCopyright", $(rc_string "$(grep '^Copyright ' LICENSE)，MIT 许可证")
RESOURCES
x86_64-w64-mingw32-objdump -p "$exe" >"$work/headers"
for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
  grep -qw "$flag" "$work/headers" || { echo "FAILED: the exe lacks $flag"; exit 1; }
done
if grep -i 'DLL Name: lib' "$work/headers"; then
  echo "FAILED: the exe needs a DLL of the compiler's beside it"
  exit 1
fi
echo "phonebook.exe: version $version, its description, copyright and manifest, in English and in Chinese; ASLR, high-entropy VA, DEP; only Windows' own DLLs"

# ---- lintian ----------------------------------------------------------------------------
lintian --pedantic -I --fail-on warning "$deb" | tee "$work/lintian"
# An override no longer needed shows too: then packaging/lintian-overrides goes.
if grep -E ': (hardening-|unused-override)' "$work/lintian"; then
  echo "FAILED: lintian has a hardening tag, or an override that nothing needs"
  exit 1
fi
echo "lintian: no warning and no hardening tag in $deb"

# ---- the same commit packs to the same bytes ------------------------------------------
# In another directory, later, under the usual umask, eight hours east of
# UTC (a zone spelt out, which needs no tzdata) and in another locale.
git clone -q "$PWD" "$work/clone"
TZ=CST-8 LC_ALL=C.UTF-8 package_in "$work/clone"
for file in "$deb" "$zip"; do
  sha256sum "$file" "$work/clone/$file"
  cmp "$file" "$work/clone/$file" || { echo "FAILED: $file differs between the two builds"; exit 1; }
done
echo "both packages are the same bytes from two clones, built apart, in two time zones and two locales"
ls -l "$deb" "$zip"
