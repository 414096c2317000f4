#!/usr/bin/env bash
# check_docs.sh: both manual pages render without a warning; every file that
# the documents of the source link to exists; and every relative link in a
# document that ships (in the Debian package, in the Windows zip, in what
# make install puts down) leads to a file that ships with it. Needs man
# (man-db), groff, dpkg-deb and unzip, and the packages of make package
# (PACKAGES, default build-packages; PACKAGE_BUILD, default build-package,
# is the tree make install installs from). Run from anywhere after make
# package; exits non-zero naming what fails.
set -euo pipefail
cd "$(dirname "$0")/.."
packages=${PACKAGES:-build-packages}
package_build=${PACKAGE_BUILD:-build-package}

failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The manual pages as the build makes them, the version put in: the
# English one in the C and a UTF-8 locale, the Chinese one in a UTF-8
# locale (the C locale has no glyph for it).
for page in man/phonebook.1.in man/zh_CN/phonebook.1.in; do
  sed 's/@PROJECT_VERSION@/0.0.0/' "$page" >"$work/phonebook.1"
  locales="C C.UTF-8"
  [ "$page" = man/phonebook.1.in ] || locales=C.UTF-8
  for locale in $locales; do
    warnings=$(LANG=$locale LC_ALL=$locale MANWIDTH=80 man --warnings -l "$work/phonebook.1" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
      echo "FAILED: $page in the $locale locale warns: $warnings"
      failed=1
    fi
  done
done

# links ROOT DOC: DOC's Markdown links [text](target) (DOC may be gzipped):
# every target that is no URL and no anchor alone must name a file or a
# directory relative to DOC, inside ROOT.
links() {
  local root dir target path
  root=$(realpath "$1")
  dir=$(dirname "$(realpath "$2")")
  while IFS= read -r target; do
    target=${target%%#*}
    case "$target" in '' | http://* | https://* | mailto:*) continue ;; esac
    path=$(realpath -m "$dir/$target")
    if [ ! -e "$path" ] || [ "${path#"$root"/}" = "$path" ]; then
      echo "FAILED: ${2#"$work"/} links to $target, which is not there"
      failed=1
    fi
  done < <(zcat -f "$2" | grep -o '\](\([^)]*\))' | sed 's/^](\(.*\))$/\1/')
}

# The documents of the source, in the source.
for doc in README.md README.zh-CN.md docs/*.md bench/README.md fuzz/README.md; do
  links . "$doc"
done

# The documents that ship, each in the tree it ships in: the Debian
# package's files, the zip's folder, and make install's prefix.
debs=("$packages"/phonebook_*_amd64.deb)
zips=("$packages"/phonebook-*-win64.zip)
if [ ! -f "${debs[0]}" ] || [ ! -f "${zips[0]}" ] || [ ! -f "$package_build/cmake_install.cmake" ]; then
  echo "FAILED: no packages in $packages, or no build in $package_build: run make package first"
  exit 1
fi
dpkg-deb -x "${debs[0]}" "$work/deb"
unzip -q "${zips[0]}" -d "$work/zip"
DESTDIR="$work/install" cmake --install "$package_build" --prefix /usr/local >/dev/null
shipped=0
for tree in deb zip install; do
  while IFS= read -r doc; do
    links "$work/$tree" "$doc"
    shipped=$((shipped + 1))
  done < <(find "$work/$tree" -type f \( -name '*.md' -o -name '*.md.gz' -o -name '*.txt' \))
done
if [ "$shipped" -eq 0 ]; then
  echo "FAILED: the packages hold no document"
  failed=1
fi

[ "$failed" -eq 0 ] && echo "documents: both manual pages render cleanly, every link names a file, every shipped link a shipped file"
exit "$failed"
