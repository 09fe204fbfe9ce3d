# Set-up, build and the two main jobs. Every target installs what is missing first.
BUILD_DIR ?= build
PACKAGE_BUILD_DIR ?= build-package
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build demo demo-tls check test fuzz bench package wheel clean

all: build

deps:
	@./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	./scripts/demo.sh $(BUILD_DIR)

# The same session over mutual TLS, with certificates made on the spot.
demo-tls: build
	DEMO_TLS=1 ./scripts/demo.sh $(BUILD_DIR)

# The unit tier alone, in seconds once built: its executables (listed by the configuration in
# test-tiers/unit.txt) are all it builds.
check: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $$(cat $(BUILD_DIR)/test-tiers/unit.txt)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600 -L unit

# The unit tier first, so that a broken unit fails fast; then the other tiers, then the whole
# suite again under the sanitizers, then a short fuzzing run of each target, then the Debian
# package's check where packages may be installed (see scripts/check-package.sh).
# clang-tidy (scripts/check-tidy.sh, about a minute) runs after the unit tier, before the long
# runs, and on the fuzz targets once their build exists.
test: check build
	JOBS=$(JOBS) ./scripts/check-tidy.sh $(BUILD_DIR)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600 -LE unit
	JOBS=$(JOBS) ./scripts/test-sanitizers.sh all
	JOBS=$(JOBS) ./scripts/run-fuzz.sh 15
	JOBS=$(JOBS) ./scripts/check-tidy.sh build-fuzz fuzz
	PACKAGE_BUILD_DIR=$(PACKAGE_BUILD_DIR) JOBS=$(JOBS) ./scripts/check-package.sh

fuzz: deps
	JOBS=$(JOBS) ./scripts/run-fuzz.sh 600

# Every benchmark, in a Release build of its own; the table goes to build/bench/.
bench: deps
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS) --target launcher_bench capture_bench png_bench crashlog_bench \
	  handled_fault_bench tls_bench
	./scripts/bench.sh build-release build/bench

# The Python client's wheel, for pip in a venv or CI image; it lands in $(BUILD_DIR)/dist/.
wheel: configure
	cmake --build $(BUILD_DIR) --target python_wheel

# The Debian package, from a hardened Release build of its own without the tests and
# benchmarks; the .deb lands in $(PACKAGE_BUILD_DIR)/.
package: deps
	cmake -S . -B $(PACKAGE_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_INSTALL_PREFIX=/usr -DZDV_BUILD_TESTS=OFF -DZDV_BUILD_BENCH=OFF -DZDV_HARDENING=ON
	cmake --build $(PACKAGE_BUILD_DIR) -j $(JOBS)
	cd $(PACKAGE_BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz build-release $(PACKAGE_BUILD_DIR)
