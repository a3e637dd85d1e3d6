# Two entry points for a fresh Debian 12 machine: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

# The package groups of scripts/install-deps.sh that each target needs; the
# prerequisites (configure, build) install the groups of the target asked for.
DEPS_GROUPS = run
test test-stress: DEPS_GROUPS = run test
bench: DEPS_GROUPS = run test bench
soak: DEPS_GROUPS = run test bench
fuzz: DEPS_GROUPS = run fuzz
check-sanitize check-thread: DEPS_GROUPS = run test sanitize
package: DEPS_GROUPS = run package

# Developers and CI build the tests, with warnings as errors.
CONFIGURE_FLAGS =
test test-stress: CONFIGURE_FLAGS = -DVEXILO_TESTS=ON -DVEXILO_WERROR=ON
bench: CONFIGURE_FLAGS = -DVEXILO_TESTS=ON
soak: CONFIGURE_FLAGS = -DVEXILO_TESTS=ON

.PHONY: deps configure build run test test-stress check-sanitize check-thread bench soak fuzz install \
  uninstall package clean

deps:
	@./scripts/install-deps.sh $(DEPS_GROUPS)

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CONFIGURE_FLAGS) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/Vexilo.app/Contents/MacOS/Vexilo

CTEST_FLAGS ?=
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

# The whole suite STRESS_RUNS times beside a busy loop on every core, each
# run's failures printed: the suite must pass on a machine doing other work.
STRESS_RUNS ?= 5
test-stress: build
	./scripts/stress-test.sh $(BUILD_DIR) $(STRESS_RUNS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the tests labelled "threaded" under ThreadSanitizer: clang, Debug (the
# quickest to build), warnings as errors, each in its own build directory.
SANITIZE_BUILD_DIR ?= build-asan
THREAD_BUILD_DIR ?= build-tsan
SANITIZE_CMAKE_FLAGS = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
check-sanitize:
	@$(MAKE) --no-print-directory test BUILD_DIR=$(SANITIZE_BUILD_DIR) BUILD_TYPE=Debug \
	  DEPS_GROUPS="$(DEPS_GROUPS)" \
	  CMAKE_FLAGS="$(SANITIZE_CMAKE_FLAGS) -DVEXILO_SANITIZE=address,undefined"
check-thread:
	@$(MAKE) --no-print-directory test BUILD_DIR=$(THREAD_BUILD_DIR) BUILD_TYPE=Debug \
	  DEPS_GROUPS="$(DEPS_GROUPS)" CMAKE_FLAGS="$(SANITIZE_CMAKE_FLAGS) -DVEXILO_SANITIZE=thread" \
	  CTEST_FLAGS="-L threaded"

bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vexilo_benchmarks
	./bench/run.sh $(BUILD_DIR)

# The indicator's resident memory, descriptors and threads over
# SOAK_SWITCHES layout switches and SOAK_DOT_SECONDS of the pulsing update
# dot (about half an hour with the defaults); a benchmark, not a test.
SOAK_SWITCHES ?= 10000
SOAK_DOT_SECONDS ?= 600
soak: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target memory_soak
	SOAK_SWITCHES=$(SOAK_SWITCHES) SOAK_DOT_SECONDS=$(SOAK_DOT_SECONDS) $(BUILD_DIR)/bench/memory_soak

# Every fuzzer (clang, libFuzzer, ASan, UBSan), one after another, each for
# FUZZ_SECONDS seconds or FUZZ_RUNS executions, whichever ends first;
# FUZZ_TARGETS picks some of them (envelope macho plist xkb desktop_entry
# feed sway_ipc).
FUZZ_SECONDS ?= 600
FUZZ_RUNS ?= 10000000
FUZZ_TARGETS ?=
FUZZ_BUILD_DIR ?= build-fuzz
fuzz: deps
	FUZZ_RUNS=$(FUZZ_RUNS) ./fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Installs under PREFIX (and DESTDIR, when set); the list of what went where
# is kept for `make uninstall`.
install: build
	cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"
	cp $(BUILD_DIR)/install_manifest.txt $(BUILD_DIR)/installed-files.txt

uninstall:
	cmake -DMANIFEST=$(BUILD_DIR)/installed-files.txt -P cmake/Uninstall.cmake

# vexilo_<version>_<arch>.deb in BUILD_DIR.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR)
