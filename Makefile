# Thin wrapper over CMake. `make test` is the whole set-up on a fresh machine.
BUILD      ?= build
SAN_DIR    ?= build-sanitize
TSAN_DIR   ?= build-tsan
FUZZ_SECONDS ?= 10
# Fuzz runs at once: each runs for its seconds of wall time, so on a machine
# with few processors more at once take less of its time.
FUZZ_PARALLEL ?= 8
JOBS       ?= $(shell nproc)
NINJA_JOBS = -j $(JOBS)
# A test that runs longer than this fails with its name (ctest's own default
# is 25 minutes); the slow ones set a longer time of their own.
TEST_TIMEOUT ?= 300
CTEST = ctest -j $(JOBS) --timeout $(TEST_TIMEOUT) --output-on-failure --no-tests=error
# Each stage appends its wall time here; `make test` prints them at its end.
STAGE_LOG ?= $(CURDIR)/$(BUILD)/stage-times.txt
STAGE      = ./scripts/stage.sh $(STAGE_LOG)

SANITIZER_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=0 \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENV      = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp

.PHONY: all deps configure build run test unit bench fuzz fuzz-build sanitize sanitize-configure sanitize-build tsan tsan-configure tsan-build clean

all: build

deps:
	@./scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BENCH=ON >/dev/null

build: configure
	@$(STAGE) "release build" cmake --build $(BUILD) $(NINJA_JOBS)

# The example Next program headless, its screenshot, video and AY recording
# named at the end; `make run ARGS="…"` runs quorlan with those arguments instead.
# Builds only the program, its desktop module and the example.
run: configure
	@cmake --build $(BUILD) --target quorlan run_example $(NINJA_JOBS)
	@./scripts/make_run.sh $(BUILD) $(ARGS)

# Every check: the emulation's tests and the whole-program ones in Release,
# every other test and the desktop program's runs under ASan+UBSan, the threaded tests
# under TSan, and the fuzz targets; the Release tree builds the benchmarks too,
# so they keep compiling. Each one's output appears whole. Two trees build
# at a time, each with every core: the sanitized tree (its tests, then the fuzz
# targets on its libraries) beside the Release tree and then the TSan tree. A
# tree's tests run while the next build goes on. At the end, one line per
# stage with its wall time and when it began and ended.
test: deps
	@rm -f $(STAGE_LOG); start=$$(date +%s); \
	STAGE_START=$$start $(MAKE) --no-print-directory -j 4 --output-sync=target STAGED=1 unit sanitize tsan fuzz; status=$$?; \
	./scripts/stage.sh --report $(STAGE_LOG) $$(($$(date +%s) - start)); exit $$status

unit: build
	@$(STAGE) "release tests" $(CTEST) --test-dir $(BUILD)

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

# Builds every libFuzzer target in the sanitized tree and runs each briefly.
fuzz: fuzz-build
	@$(STAGE) "fuzz runs" ./fuzz/run.sh $(SAN_DIR) $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

# The tree is shared with the sanitized tests: in `make test` this build
# follows theirs, never beside it.
fuzz-build: sanitize-configure $(if $(STAGED),sanitize-build)
	@$(STAGE) "fuzz build" cmake --build $(SAN_DIR) --target fuzz_targets $(NINJA_JOBS)

# Every test under AddressSanitizer and UBSan; of the whole-program runs
# (labelled `slow`, run by the Release tree) only the desktop program's are
# built here. Any report fails the run.
# clang builds this tree: at -O0 it compiles it in about two thirds of g++'s time.
# The fuzz targets build in it too, on the same libraries.
sanitize: sanitize-build
	@$(SANITIZER_ENV) $(STAGE) "sanitize tests" $(CTEST) --test-dir $(SAN_DIR)

sanitize-configure: deps
	@cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DQUORLAN_FUZZ=ON >/dev/null

sanitize-build: sanitize-configure
	@$(STAGE) "sanitize build" cmake --build $(SAN_DIR) $(NINJA_JOBS)

# The tests labelled `threaded` under ThreadSanitizer.
tsan: tsan-build
	@$(TSAN_ENV) $(STAGE) "tsan tests" $(CTEST) --test-dir $(TSAN_DIR) -L threaded

tsan-configure: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Tsan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null

# In `make test` the tree is configured with the others at the start, while
# the processors are free, and built after the Release tree.
tsan-build: tsan-configure $(if $(STAGED),build)
	@$(STAGE) "tsan build" cmake --build $(TSAN_DIR) --target threaded_tests $(NINJA_JOBS)

clean:
	rm -rf $(BUILD) $(SAN_DIR) $(TSAN_DIR)
