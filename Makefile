# Entry points: `make demo` and `make test` set up a fresh machine, build and run.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: setup build demo test test-asan bench

setup:
	bash tools/setup.sh $(BUILD)

build: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

demo: build
	$(BUILD)/runtime/vandrel tools/wrap.tcl travix tools/demo $(BUILD)/demo.travix
	cd $(BUILD) && ./runtime/vandrel demo.travix

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# Every benchmark, each comparing against its yardstick in the same run.
bench: build
	$(BUILD)/bench/engine/engine_bench
	$(BUILD)/bench/zlib/zlib_decompress_bench
	$(BUILD)/bench/binding/script_rows_bench
	$(BUILD)/bench/binding/select_bench
	$(BUILD)/runtime/vandrel bench/archive/archive_bench.tcl
	$(BUILD)/runtime/vandrel bench/binding/memo_read_bench.tcl

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Debug -DVANDREL_SANITIZE=ON"
