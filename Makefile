BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test test-screen-reader configure-sanitize build-sanitize test-sanitize build-fuzz fuzz bench boot-test run screens format clean

all: build

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The walks with the real Orca (label screen-reader) alone.
test-screen-reader: build
	cd $(BUILD) && ctest --output-on-failure -L screen-reader

# The suite built with AddressSanitizer and UndefinedBehaviorSanitizer, in a
# build directory of its own, by clang 16, without the benchmarks (nothing
# runs them there); the same tree holds the libFuzzer targets, so one clang
# build serves both. tests/lsan.supp names the leaks of system libraries
# that no code of ours can free. The walks in SANITIZE_SKIP run in `make
# test` only: what they reach, the unit tests and the walks that stay reach
# too (docs/testing.md says which and why). The layering and style checks
# read the sources, not running code: `make test` runs them once.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_SKIP ?= $(shell grep -v '^\#' tests/sanitize-skip | grep . | paste -sd'|')
configure-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DFUZZ=ON

build-sanitize: configure-sanitize
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target all fuzz

test-sanitize: build-sanitize
	cd $(SANITIZE_BUILD) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --output-on-failure -j $(JOBS) -LE '^(screen-reader|layers|style)$$' $(if $(SANITIZE_SKIP),-E '$(SANITIZE_SKIP)') $(CTEST_ARGS)

# The libFuzzer targets alone (in the sanitizer tree), and each run for
# FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
build-fuzz: configure-sanitize
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target fuzz

fuzz: build-fuzz
	FUZZ_BUILD=$(SANITIZE_BUILD) bash scripts/fuzz $(FUZZ_SECONDS)

# Everything is built first, so that no compile runs beside a benchmark and
# skews its figures; the bench target then only runs them, one at a time.
# The bench's own packages (the minimal GTK 4 window its starts are shown
# beside) come first, so that the build's configure finds them; `make build`
# and `make test` never ask for them. A benchmark that misses a goal fails
# after printing its figures; the others still run (-k 0), and the target
# fails.
bench:
	bash scripts/install-deps bench
	$(MAKE) build
	cmake --build $(BUILD) --target bench -- -k 0

# Installs started in an emulated AArch64 machine (tests/boot), pinned to
# BOOT_CPUS when that is set (a taskset list): minutes per boot without KVM,
# plus a bootstrap of the AArch64 root under emulation when it is not cached
# yet. Not part of `test`.
BOOT_CPUS ?=
boot-test: configure
	bash scripts/install-boot-deps
	cmake --build $(BUILD) -j $(JOBS) --target boot_tests
	$(if $(BOOT_CPUS),taskset -c $(BOOT_CPUS)) $(BUILD)/src/boot_tests $(BOOT_ARGS)

run: build
	bash scripts/run-wizard $(BUILD)

# Both walks in every language of the catalogue under headless sway (root,
# AT-SPI), each page saved as $(BUILD)/screens/<language>/<page>.png; fails
# where a text runs out of its control or shows untranslated. SCREENS_JOBS
# walks run at once, each with its own compositor.
SCREENS_JOBS ?= 3
screens: build
	cd $(BUILD) && TAVIX_SCREENS_DIR=$(CURDIR)/$(BUILD)/screens ctest -R LanguageWalk --output-on-failure -j $(SCREENS_JOBS)

# Lays every C and C++ source out as .clang-format says; the style test
# (scripts/check-style) fails on one that is not.
format:
	python3 scripts/check-style --fix

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
