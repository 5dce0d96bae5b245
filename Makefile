# Quick start: `make run` converts the bundled sample database, `make test`
# builds and runs every test. Both install what the build needs first.
BUILD     ?= build
SANITIZE  ?= build-sanitize
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
SAMPLE    ?= examples/customers/CUSTOMER.DBD

.PHONY: all deps build run test sanitize bench fuzz fuzz-smoke sample clean

all: build

deps:
	@scripts/ensure-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/de4 export $(SAMPLE)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DDE4_SANITIZE=ON -DDE4_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(SANITIZE) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SANITIZE) build-bench build-fuzz
