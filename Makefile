# Every target installs the Debian packages it needs (as root) when they are missing.
SHELL := /bin/bash
.DEFAULT_GOAL := build

ENSURE := scripts/ensure-packages
PKGS_NATIVE := cmake ninja-build g++ make pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
PKGS_CROSS := g++-mingw-w64-i686 binutils-mingw-w64-i686

.PHONY: deps build build-native build-mingw test test-native test-mingw

deps:
	@$(ENSURE) $(PKGS_NATIVE) $(PKGS_CROSS)

build-native: deps
	cmake --preset native >/dev/null
	cmake --build --preset native

build-mingw: deps
	cmake --preset mingw >/dev/null
	cmake --build --preset mingw

build: build-native build-mingw

test-native: build-native
	ctest --preset native

test-mingw: build-mingw
	ctest --preset mingw

test: test-native test-mingw
