# Thin wrapper over the CMake presets.
.PHONY: all deps build build-asan test test-default test-asan demo bench fuzz valgrind install clean

PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default

build-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan

test-default: build
	ctest --preset default

test-asan: build-asan
	ctest --preset asan

test: test-default test-asan

# Builds the tool alone and runs it through a short session.
demo: deps
	cmake --preset default >/dev/null
	cmake --build --preset default --target aaaconf
	scripts/demo build/default

# One table of medians, ratios to the floors and a verdict per speed target.
bench: build
	bench/report --bench build/default/bench/aaa_bench

# Each libFuzzer target for FUZZ_SECONDS (clang build of its own).
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz --target fuzz_targets
	scripts/fuzz build/fuzz $(FUZZ_SECONDS)

# The test suite under memcheck, each test executable once.
valgrind: build
	scripts/valgrind build/default

install: build
	cmake --install build/default --prefix $(PREFIX)

clean:
	rm -rf build
