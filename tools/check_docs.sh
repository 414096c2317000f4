#!/usr/bin/env bash
# check_docs.sh: both manual pages render without a warning, and every file
# that the READMEs and the documents link to exists. Needs man (man-db) and
# groff; run from anywhere, exits non-zero naming what fails.
set -euo pipefail
cd "$(dirname "$0")/.."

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

# Markdown links [text](target): every target that is no URL and no anchor
# alone must name a file or directory, relative to the document.
for doc in README.md README.zh-CN.md docs/*.md bench/README.md fuzz/README.md; do
  dir=$(dirname "$doc")
  while IFS= read -r target; do
    target=${target%%#*}
    case "$target" in '' | http://* | https://* | mailto:*) continue ;; esac
    if [ ! -e "$dir/$target" ]; then
      echo "FAILED: $doc links to $target, which does not exist"
      failed=1
    fi
  done < <(grep -o '\](\([^)]*\))' "$doc" | sed 's/^](\(.*\))$/\1/')
done

[ "$failed" -eq 0 ] && echo "documents: both manual pages render cleanly, every link names a file"
exit "$failed"
