# A thin front over CMake: `make run` starts the program, `make test` runs
# every test, `make bench` prints the benchmark table (not part of CI).
# `make test-windows` cross-builds phonebook.exe and the tests with MinGW-w64
# and runs them under Wine. `make install` installs the program under PREFIX
# (and DESTDIR), `make uninstall` removes it again; `make package` makes the
# Debian package and the Windows zip.
BUILD ?= build
WINDOWS_BUILD ?= build-windows
PREFIX ?= /usr/local
DESTDIR ?=
# The packages' own builds (Release, no tests) and where the packages go.
PACKAGE_BUILD ?= build-package
PACKAGE_WINDOWS_BUILD ?= build-package-windows
PACKAGES ?= build-packages
# The benchmarks' Release build (no tests).
BENCH_RELEASE_BUILD ?= build-bench-release
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# The Debian package's program takes the distribution's build flags with
# every hardening feature on: PIE, full RELRO with BIND_NOW, _FORTIFY_SOURCE,
# the stack protector.
DEB_BUILD_MAINT_OPTIONS ?= hardening=+all
deb_flags = $(shell DEB_BUILD_MAINT_OPTIONS="$(DEB_BUILD_MAINT_OPTIONS)" dpkg-buildflags --get $(1))
# Installs and packs run under umask 022: the directories they make are
# 0755 whatever the caller's umask (install() gives files 0644, the program
# 0755).
umask_022 = umask 022 &&
# The Debian package's build: Release, no tests, the distribution's flags.
# CMake takes no CPPFLAGS, so they go in front of the compiler's flags.
configure_package = cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DPHONEBOOK_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(call deb_flags,CPPFLAGS) $(call deb_flags,CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(call deb_flags,LDFLAGS)" $(CMAKE_FLAGS)
# The packages' file times, and the exe's link time, are the last commit's
# unless SOURCE_DATE_EPOCH is set: one commit packs to the same bytes.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
ifneq ($(SOURCE_DATE_EPOCH),)
package: export SOURCE_DATE_EPOCH := $(SOURCE_DATE_EPOCH)
endif

.PHONY: all configure build run test test-windows bench install uninstall package clean

all: build

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program alone: the tests are not built for it.
run: configure
	cmake --build $(BUILD) --target phonebook -j $(JOBS)
	"$(abspath $(BUILD))/phonebook"

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-windows:
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

# Needs python3, valgrind and strace, and dpkg-buildflags for the package's
# build; see bench/README.md. The floor program is built only here, in the
# default build, a Release build and the package's.
bench: configure
	@command -v python3 >/dev/null || { echo "make bench needs python3 (apt-get install python3)"; exit 1; }
	@command -v dpkg-buildflags >/dev/null || { echo "make bench needs dpkg-buildflags: apt-get install dpkg-dev"; exit 1; }
	cmake --build $(BUILD) -j $(JOBS) --target phonebook phonebook_floor
	cmake -S . -B $(BENCH_RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DPHONEBOOK_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_RELEASE_BUILD) -j $(JOBS) --target phonebook phonebook_floor
	$(configure_package)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target phonebook phonebook_floor
	python3 bench/run.py $(BUILD) Release=$(BENCH_RELEASE_BUILD) package=$(PACKAGE_BUILD)

# A relative DESTDIR is taken from the directory make runs in.
destdir = $(if $(DESTDIR),$(abspath $(DESTDIR)))

# The program, stripped, its manual pages and the READMEs (cmake --install),
# with a record in $(BUILD) of what it made (tools/install.sh): the tests
# are not built for it.
install: configure
	cmake --build $(BUILD) --target phonebook phonebook_docs -j $(JOBS)
	$(umask_022) tools/install.sh install "$(BUILD)" "$(PREFIX)" "$(destdir)"

# What `make install` put there with the same PREFIX and DESTDIR, and the
# directories it made that this leaves empty.
uninstall: configure
	cmake --build $(BUILD) --target phonebook phonebook_docs -j $(JOBS)
	tools/install.sh uninstall "$(BUILD)" "$(PREFIX)" "$(destdir)"

# phonebook_<version>_amd64.deb and phonebook-<version>-win64.zip in
# $(PACKAGES), each from a Release build of its own without the tests; the
# zip's needs MinGW-w64 (g++-mingw-w64-x86-64), the Debian package's
# dpkg-buildflags and dpkg-shlibdeps (dpkg-dev). A zip's file times are in the
# packer's local time: the zip is packed in UTC, so that it is the same
# bytes in every time zone.
package:
	@command -v dpkg-buildflags >/dev/null || { echo "make package needs dpkg-buildflags: apt-get install dpkg-dev"; exit 1; }
	$(configure_package)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	$(umask_022) cpack --config $(PACKAGE_BUILD)/CPackConfig.cmake -B $(PACKAGES)
	cmake -S . -B $(PACKAGE_WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DPHONEBOOK_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_WINDOWS_BUILD) -j $(JOBS)
	$(umask_022) TZ=UTC0 cpack --config $(PACKAGE_WINDOWS_BUILD)/CPackConfig.cmake -B $(PACKAGES)

clean:
	rm -rf $(BUILD)
