# Thin wrapper over CMake. `make test` is the whole set-up on a fresh machine.
BUILD      ?= build
BENCH_DIR  ?= build-bench
FUZZ_DIR   ?= build-fuzz
SAN_DIR    ?= build-sanitize
FUZZ_SECONDS ?= 10
JOBS       ?= $(shell nproc)

.PHONY: all deps configure build test bench fuzz sanitize clean

all: build

deps:
	@./scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build fuzz
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --no-tests=error

bench: deps
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLAN_TESTS=OFF -DQUORLAN_BENCH=ON >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

# Builds every libFuzzer target with clang and runs each briefly.
fuzz: deps
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DQUORLAN_TESTS=OFF -DQUORLAN_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@./fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

sanitize: deps
	@cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Sanitize >/dev/null
	@cmake --build $(SAN_DIR) -j $(JOBS)
	@ctest --test-dir $(SAN_DIR) -j $(JOBS) --output-on-failure

clean:
	rm -rf $(BUILD) $(BENCH_DIR) $(FUZZ_DIR) $(SAN_DIR)
