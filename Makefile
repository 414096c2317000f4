# A thin front over CMake: `make run` starts the program, `make test` runs
# every test, `make bench` prints the benchmark table (not part of CI).
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all configure build run test bench install clean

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

# Needs python3, valgrind and strace; see bench/run.py.
bench: build
	@command -v python3 >/dev/null || { echo "make bench needs python3 (apt-get install python3)"; exit 1; }
	python3 bench/run.py $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
