# A thin front over CMake: `make run` starts the program, `make test` runs
# every test, `make bench` prints the benchmark table (not part of CI).
# `make test-windows` cross-builds phonebook.exe and the tests with MinGW-w64
# and runs them under Wine. `make install` installs the program under PREFIX
# (and DESTDIR); `make package` makes the Debian package and the Windows zip.
BUILD ?= build
WINDOWS_BUILD ?= build-windows
PREFIX ?= /usr/local
DESTDIR ?=
# The packages' own builds (Release, no tests) and where the packages go.
PACKAGE_BUILD ?= build-package
PACKAGE_WINDOWS_BUILD ?= build-package-windows
PACKAGES ?= build-packages
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all configure build run test test-windows bench install package clean

all: build

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program alone: the tests are not built for it.
run: configure
	cmake --build $(BUILD) --target phonebook -j $(JOBS)
	./$(BUILD)/phonebook

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-windows:
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

# Needs python3, valgrind and strace; see bench/README.md. The floor
# program is built only here.
bench: configure
	@command -v python3 >/dev/null || { echo "make bench needs python3 (apt-get install python3)"; exit 1; }
	cmake --build $(BUILD) -j $(JOBS) --target phonebook phonebook_floor
	python3 bench/run.py $(BUILD)

# The program, its manual pages and the READMEs (cmake --install): the
# tests are not built for it.
install: configure
	cmake --build $(BUILD) --target phonebook phonebook_docs -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# phonebook_<version>_amd64.deb and phonebook-<version>-win64.zip in
# $(PACKAGES), each from a Release build of its own without the tests; the
# zip's needs MinGW-w64 (g++-mingw-w64-x86-64), the Debian package's
# dpkg-shlibdeps (dpkg-dev).
package:
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DPHONEBOOK_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cpack --config $(PACKAGE_BUILD)/CPackConfig.cmake -B $(PACKAGES)
	cmake -S . -B $(PACKAGE_WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DPHONEBOOK_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_WINDOWS_BUILD) -j $(JOBS)
	cpack --config $(PACKAGE_WINDOWS_BUILD)/CPackConfig.cmake -B $(PACKAGES)

clean:
	rm -rf $(BUILD)
