# Thin wrapper over the CMake presets.
.PHONY: all deps build build-asan test test-default test-asan demo bench fuzz install clean

PREFIX ?= /usr/local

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

demo: build
	scripts/demo build/default

install: build
	cmake --install build/default --prefix $(PREFIX)

clean:
	rm -rf build
