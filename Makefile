# A thin front over CMake: `make run` starts the program, `make test` runs
# every test, `make bench` prints the benchmark table (not part of CI).
# `make test-windows` cross-builds phonebook.exe and the tests with MinGW-w64
# and runs them under Wine.
BUILD ?= build
WINDOWS_BUILD ?= build-windows
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all configure build run test test-windows bench install clean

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

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
