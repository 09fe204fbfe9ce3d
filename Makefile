# Set-up, build and the two main jobs. Every target installs what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build demo test fuzz bench clean

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	./scripts/demo.sh $(BUILD_DIR)

# The suite, then again under the sanitizers, then a short fuzzing run of each target.
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600
	JOBS=$(JOBS) ./scripts/test-sanitizers.sh all
	JOBS=$(JOBS) ./scripts/run-fuzz.sh 15

fuzz: deps
	JOBS=$(JOBS) ./scripts/run-fuzz.sh 600

# Every benchmark, in a Release build of its own; the table goes to build/bench/.
bench: deps
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS) --target launcher_bench capture_bench png_bench crashlog_bench
	./scripts/bench.sh build-release build/bench

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz build-release
