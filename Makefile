# The two commands: `make demo` and `make test`. `make` builds the three
# programs; `make bench` and `make fuzz` build and run the benchmarks and the
# fuzz targets; `make test` builds everything, in both builds.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
PROGRAMS   := korven korven-console korven-hostfile

MAKEFLAGS += --no-print-directory

.PHONY: all build build-all configure build-asan test test-release test-asan demo deps clean bench fuzz

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF >/dev/null

# The three programs.
build: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS) -- --no-print-directory

# Everything of the release build: the programs, the tests, the benchmarks
# and the fuzz targets (with clang).
build-all: configure
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKORVEN_SANITIZE=ON -DKORVEN_BENCH=OFF -DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) -- --no-print-directory

# Both builds' tests; the last line sums them up.
test: build-all build-asan
	@bash scripts/run-tests.sh $(JOBS) $(BUILD) $(ASAN_BUILD)

test-release: build-all
	@bash scripts/run-tests.sh $(JOBS) $(BUILD)

test-asan: build-asan
	@bash scripts/run-tests.sh $(JOBS) $(ASAN_BUILD)

demo: build
	@bash scripts/demo.sh $(BUILD)

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks -- --no-print-directory
	@bash bench/run.sh $(BUILD)

# Each libFuzzer target (or those FUZZ_TARGETS names) for FUZZ_SECONDS
# (default 60) from its seed corpus.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
fuzz: configure
	@cmake --build $(BUILD) -j $(JOBS) --target fuzz_targets -- --no-print-directory
	@bash fuzz/run.sh $(BUILD)/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
