#!/usr/bin/env bash
# build_types.sh: builds the project as a packager would, once per build
# type, each in a clean build directory, with warnings as errors, and runs
# the whole suite in each; then configures without GoogleTest and checks
# that the program still builds and that `make test` says what is missing.
#
#   tools/build_types.sh [quick|full]
#
# quick: Release and Debug with g++.
# full:  Release, Debug, RelWithDebInfo and MinSizeRel with g++, and Release
#        with clang++ when it is installed.
# Without an argument: full on a machine with 8 cores or more, else quick.
# JOBS (default: the number of cores) runs the builds and ctest in parallel.
# Each build directory (build-type-*) is removed once its build has passed.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
matrix=${1:-}
if [ -z "$matrix" ]; then
  if [ "$(nproc)" -ge 8 ]; then matrix=full; else matrix=quick; fi
fi
case "$matrix" in
  quick | full) ;;
  *) echo "usage: $0 [quick|full]" >&2; exit 2 ;;
esac

# build NAME COMPILER TYPE: configure, build everything and run ctest.
build() {
  local dir="build-type-$1"
  echo "==== $2, $3 (in $dir)"
  rm -rf -- "$dir"
  cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$2" -DCMAKE_BUILD_TYPE="$3" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  rm -rf -- "$dir"
}

build gcc-release g++ Release
build gcc-debug g++ Debug
if [ "$matrix" = full ]; then
  build gcc-relwithdebinfo g++ RelWithDebInfo
  build gcc-minsizerel g++ MinSizeRel
  if command -v clang++ >/dev/null; then
    build clang-release clang++ Release
  else
    echo "==== clang++ is not installed: its Release build is left out"
  fi
fi

# Without GoogleTest: the configure passes and names the package, the
# program builds, and `make test` fails with that same message.
# names_package LOG: whether the log names the package to install (CMake
# may wrap the message between its words).
names_package() {
  grep -q "apt-get install" "$1" && grep -q "libgtest-dev" "$1"
}
dir=build-type-no-gtest
log="$dir/check.log"
echo "==== without GoogleTest (in $dir)"
rm -rf -- "$dir"
mkdir -p "$dir"
cmake -S . -B "$dir" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON 2>&1 | tee "$log"
names_package "$log" || { echo "the configure does not name libgtest-dev" >&2; exit 1; }
cmake --build "$dir" --target phonebook -j "$jobs"
test -x "$dir/phonebook"
if make test BUILD="$dir" JOBS="$jobs" >"$log" 2>&1; then
  echo "make test passed without GoogleTest" >&2
  exit 1
fi
names_package "$log" || { cat "$log"; echo "make test does not name libgtest-dev" >&2; exit 1; }
rm -rf -- "$dir"
echo "==== every build type passed ($matrix)"
