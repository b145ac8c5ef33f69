# Entry points: `make demo` and `make test` set up a fresh machine, build and run.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: setup build demo test test-asan test-valgrind bench fuzz fuzz-run model-run windows test-windows \
	linux-arm64 test-arm64 \
	dist test-dist

# The packages and the dependency cache (.deps, or $VANDREL_DEPS) that every build folder uses,
# set up once: PARTS adds the cross builds' Tcls and tools (windows, arm64) and what the bench,
# fuzz and valgrind runs need. With everything there it needs neither root nor the network.
PARTS ?=
setup:
	JOBS=$(JOBS) bash tools/setup.sh $(PARTS)

build: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

demo: build
	$(BUILD)/runtime/vandrel @tools wrap travix tools/demo $(BUILD)/demo.travix
	cd $(BUILD) && ./runtime/vandrel demo.travix

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# Every benchmark in a release build of its own, each comparing against its peer in the same run;
# prints one table of figures and ratios and writes bench/REPORT.md with it and plots.
# VANDREL_BENCH_QUICK=1 runs only the comparisons, at up to 100k rows.
BENCH_BUILD ?= build-bench
bench:
	JOBS=$(JOBS) bash tools/setup.sh bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target vandrel engine_bench zlib_decompress_bench \
		script_rows_bench select_bench sqlite_peer_bench
	bash tools/bench.sh $(BENCH_BUILD)

# vandrel.exe for 64-bit Windows, cross-built with mingw-w64 in its own build directory; the
# Linux build's bare executable writes its archive. `make test-windows` runs the engine's tests,
# the script suite and the documentation's examples with it under Wine, and the console tests on a
# tmux terminal (WINEDEBUG=-all keeps Wine's own chatter out), in a
# Wine prefix of the build directory's own, made once before the tests start so that parallel
# tests never race to create it; the .NET and HTML engines, which Wine would offer to download,
# are switched off.
WINDOWS_BUILD ?= build-windows
WINE_ENV = WINEPREFIX=$(CURDIR)/$(WINDOWS_BUILD)/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
windows: build
	JOBS=$(JOBS) bash tools/setup.sh windows
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DVANDREL_HOST_BUILD=$(CURDIR)/$(BUILD)
	cmake --build $(WINDOWS_BUILD) -j$(JOBS)

test-windows: windows
	$(WINE_ENV) wineboot --init && $(WINE_ENV) wineserver --wait
	$(WINE_ENV) ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j$(JOBS)

# vandrel for 64-bit ARM Linux, cross-built with Debian's aarch64 compiler in its own build
# directory, with static Tcl from the same sources; the Linux build's bare executable writes its
# archive. It is built as its release file is (DIST_FLAGS, below), so that the tests run the code
# that ships and `make dist` takes the file from here. `make test-arm64` runs the script suites
# and the documentation's examples with it under qemu-user, which finds the target's C library in
# Debian's cross sysroot.
ARM64_BUILD ?= build-arm64
linux-arm64: build
	JOBS=$(JOBS) bash tools/setup.sh arm64
	cmake -S . -B $(ARM64_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  $(DIST_FLAGS) -DVANDREL_HOST_BUILD=$(CURDIR)/$(BUILD)
	cmake --build $(ARM64_BUILD) -j$(JOBS) --target vandrel version_holder release_file

test-arm64: linux-arm64
	ctest --test-dir $(ARM64_BUILD) --output-on-failure -j$(JOBS) -R '^(script|docs)\.'

# The release: dist/ gets one file per platform, vandrel-VERSION-linux-x86_64,
# vandrel-VERSION-linux-aarch64 and vandrel-VERSION-windows-x86_64.exe (VERSION from the file
# VERSION), each built for size with its debug info split off into NAME.debug beside it, and
# SHA256SUMS of them all. Each platform has a build directory of its own (the ARM one is that of
# `make linux-arm64`); they use the dependencies of the Linux, Windows and ARM builds.
# `make test-dist` checks the files (tests/dist/dist.test), run by the Linux release file itself.
DIST_BUILD ?= build-dist
DIST_WINDOWS_BUILD ?= build-dist-windows
DIST_FLAGS = -DCMAKE_BUILD_TYPE=MinSizeRel -DVANDREL_RELEASE_FILE=ON \
  $(filter -DCMAKE_C_COMPILER_LAUNCHER=% -DCMAKE_CXX_COMPILER_LAUNCHER=%,$(CMAKE_FLAGS))
dist: linux-arm64
	JOBS=$(JOBS) bash tools/setup.sh windows
	cmake -S . -B $(DIST_BUILD) $(DIST_FLAGS)
	cmake --build $(DIST_BUILD) -j$(JOBS) --target release_file
	cmake -S . -B $(DIST_WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake $(DIST_FLAGS) \
	  -DVANDREL_HOST_BUILD=$(CURDIR)/$(DIST_BUILD)
	cmake --build $(DIST_WINDOWS_BUILD) -j$(JOBS) --target release_file
	rm -rf dist && mkdir dist
	cp $(DIST_BUILD)/release/* $(DIST_WINDOWS_BUILD)/release/* $(ARM64_BUILD)/release/* dist/
	cd dist && sha256sum vandrel-* > SHA256SUMS

DIST_WINE_ENV = WINEPREFIX=$(CURDIR)/$(DIST_WINDOWS_BUILD)/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
test-dist: dist
	$(DIST_WINE_ENV) wineboot --init && $(DIST_WINE_ENV) wineserver --wait
	cd $(DIST_BUILD)/tests/script && $(DIST_WINE_ENV) VANDREL_DIST=$(CURDIR)/dist \
	  $(CURDIR)/dist/vandrel-$$(cat $(CURDIR)/VERSION)-linux-x86_64 $(CURDIR)/tests/script/driver.tcl $(CURDIR)/tests/dist/dist.test

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Debug -DVANDREL_SANITIZE=ON"

# The engine's unit tests under valgrind's memcheck: any invalid access, uninitialised read or
# leak fails the run. The tests that kill child processes or limit the address space are left out:
# valgrind's own process does not fit them.
test-valgrind: build
	JOBS=$(JOBS) bash tools/setup.sh valgrind
	cd $(BUILD) && valgrind --error-exitcode=9 --leak-check=full --errors-for-leak-kinds=definite \
	  --suppressions=$(CURDIR)/tests/engine/valgrind.supp tests/engine/engine_tests --gtest_brief=1 \
	  --gtest_filter='-Kill*:*Crash*:*FullDisk*:*MemoryLimit*'

# The fuzzers (clang, libFuzzer, ASan+UBSan) and their seed corpora, in build-fuzz; ccache compiles
# them where it is installed. `make fuzz-run` then runs each target for FUZZ_SECONDS on one core
# and prints its inputs a second, of wall-clock and of CPU time; findings land in build-fuzz/findings.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_TARGETS = datafile load description path index
FUZZ_LAUNCHER = $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

fuzz:
	JOBS=$(JOBS) bash tools/setup.sh fuzz
	CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(FUZZ_LAUNCHER)
	cmake --build $(FUZZ_BUILD) -j$(JOBS)
	$(FUZZ_BUILD)/seed_corpus $(FUZZ_BUILD)/seeds

fuzz-run: fuzz
	bash fuzz/run_targets.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The long run of the model-based random tester of the lodex commands (tools/model_run.tcl):
# STEPS random operations for every seed of SEEDS (numbers and ranges: 1-20,77), each checked
# against a model of what the datafile must hold. `make test` runs a short one.
SEEDS ?= 1000-1009
STEPS ?= 100000
model-run: build
	$(BUILD)/runtime/vandrel tools/model_run.tcl $(SEEDS) $(STEPS)
