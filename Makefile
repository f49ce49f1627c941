# Every target installs the Debian packages it needs (as root) when they are missing.
SHELL := /bin/bash
.DEFAULT_GOAL := build

ENSURE := scripts/ensure-packages
PKGS_NATIVE := cmake ninja-build g++ make pkg-config googletest libgtest-dev libgmock-dev \
	libcli11-dev libpng-dev ffmpeg
# The GStreamer element's build, and the elements its tests and pipelines run beside it.
PKGS_GST := libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools \
	gstreamer1.0-plugins-base gstreamer1.0-plugins-good
PKGS_CROSS := g++-mingw-w64-i686 binutils-mingw-w64-i686
PKGS_FUZZ := clang libclang-rt-14-dev
# The estimator's evaluation: photographs shipped by Debian (MATE's, Plasma's and Ubuntu Touch's
# backgrounds, the largest natural ones there are, and libjxl's lossless test photo) and the
# libraries that displace, degrade and register them. The guard in `make test` needs only the
# first two packages of photographs.
PKGS_EVAL_GUARD := python3-numpy python3-scipy python3-pil python3-skimage mate-backgrounds plasma-workspace-wallpapers
PKGS_EVAL := $(PKGS_EVAL_GUARD) lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 libjxl-testdata
SPLIT ?= report
FUZZ_SECONDS ?= 60
# A file system without unnamed files (a FUSE view), where the output's temporary file keeps a
# name: the signal tests mount one when they run as root.
PKGS_TEST_FS := bindfs
# The Windows test host runs under Wine, 32-bit.
PKGS_WINE := wine wine32:i386

# Where `make build` leaves the plug-in.
PLUGIN := build/brenthal.auf

.PHONY: deps build build-native build-mingw install-gst test test-native test-mingw bench fuzz test-fuzz-build test-sanitize demo soak eval-estimate

deps:
	@$(ENSURE) $(PKGS_NATIVE) $(PKGS_GST) $(PKGS_CROSS)

build-native: deps
	cmake --preset native >/dev/null
	cmake --build --preset native

build-mingw: deps
	cmake --preset mingw >/dev/null
	cmake --build --preset mingw
	cp build/mingw/host/brenthal.auf $(PLUGIN)

build: build-native build-mingw

# The element into the user's own GStreamer plug-in folder, where every pipeline finds it.
GST_USER_PLUGINS ?= $(HOME)/.local/share/gstreamer-1.0/plugins
install-gst: build-native
	install -d $(GST_USER_PLUGINS)
	install -m 644 build/native/gst/libgsttavrelin.so $(GST_USER_PLUGINS)/

test-native: build-native
	@$(ENSURE) $(PKGS_EVAL_GUARD) $(PKGS_TEST_FS)
	ctest --preset native

# The Wine tests compare the DLL's frames with the native build's, and the exe's estimates on
# the guard's photographs with the native ones. Configuring again after installing Wine makes
# it the emulator that runs the Windows test programs.
test-mingw: build-mingw build-native
	@$(ENSURE) $(PKGS_WINE) $(PKGS_EVAL_GUARD)
	cmake --preset mingw >/dev/null
	ctest --preset mingw

test: test-native test-mingw

# Every kernel level beside the fastest copy of the frame made in the same process, as ratios:
# natively, then the command line end to end and beside ffmpeg's chromashift, into a pipe and
# into /dev/null, then the 32-bit build under Wine, the built DLL included. BENCH_ROUND sets the
# seconds of each of the five timing rounds a figure is the best of. Each bench's output is kept
# in docs/figures/NAME.txt (scripts/figure heads it with the CPU and the load); a failing bench
# fails the target and leaves its old file.
BENCH_ROUND ?= 0.1
FIGURE := scripts/figure
bench: build-native build-mingw
	@$(ENSURE) $(PKGS_WINE)
	$(FIGURE) frame_pass_bench build/native/bench/frame_pass_bench --round=$(BENCH_ROUND)
	$(FIGURE) fields_bench build/native/bench/fields_bench --round=$(BENCH_ROUND)
	$(FIGURE) planar_bench build/native/bench/planar/planar_bench
	$(FIGURE) gst_bench build/native/bench/gst/gst_bench --round=$(BENCH_ROUND)
	$(FIGURE) estimate_bench build/native/bench/estimate_bench --round=$(BENCH_ROUND)
	$(FIGURE) estimate_coarse_bench build/native/bench/estimate_coarse_bench --round=$(BENCH_ROUND)
	$(FIGURE) estimate_parallel_bench build/native/bench/estimate_parallel_bench
	$(FIGURE) tavrelin_bench build/native/bench/tavrelin_bench 200
	WINEPREFIX=$(CURDIR)/build/mingw/wineprefix WINEDEBUG=-all tests/wine/setup-prefix wine $(CURDIR)/build/mingw/wineprefix
	WINEPREFIX=$(CURDIR)/build/mingw/wineprefix WINEDEBUG=-all $(FIGURE) dll_bench wine build/mingw/bench/wine/dll_bench.exe Z:$(CURDIR)/$(PLUGIN) --round=$(BENCH_ROUND)

# The native tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@$(ENSURE) $(PKGS_TEST_FS)
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize
	ctest --preset sanitize

# Each fuzz target for FUZZ_SECONDS (default 60); prints executions and findings.
fuzz: deps
	@$(ENSURE) $(PKGS_FUZZ)
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz --target fuzz_targets
	scripts/run-fuzz $(FUZZ_SECONDS)

# The fuzz targets built with clang, and every seed and regression replayed through them: CI
# runs this, so that the fuzz build cannot rot while nothing else compiles with clang.
test-fuzz-build: deps
	@$(ENSURE) $(PKGS_FUZZ)
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz --target fuzz_targets
	scripts/replay-fuzz

# Streams 2.5 GB of 1080p 4:4:4 through tavrelin on pipes, with 4 threads and with one: same
# frames out as in, the same bytes, and peak memory that does not grow with the stream.
soak: build-native
	@$(ENSURE) time ffmpeg
	scripts/soak

# The estimator on photographs with known chroma displacements, per kind of case (SPLIT=tune
# for the photographs it was tuned on; the default is the others), kept in
# docs/figures/eval_estimate_$(SPLIT).txt.
eval-estimate: build-native
	@$(ENSURE) $(PKGS_EVAL)
	$(FIGURE) eval_estimate_$(SPLIT) scripts/eval-estimate/run build/native/bench/estimate_eval $(SPLIT) build/eval-estimate

# Draws a misregistered test card, corrects it and writes the pictures to build/demo.
demo: build
	build/native/cli/tavrelin demo build/demo
