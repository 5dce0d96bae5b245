# Quick start: `make run` converts the bundled sample database, `make test`
# builds and runs every test. Both install what the build needs first.
# One configuration per build folder, so that no target reconfigures
# another's: build/ for make build and make test (every part required),
# build-run/ for make run (the build's packages alone), build-package/ for
# make install and make deb (what they install, and the manual).
BUILD     ?= build
RUN_BUILD ?= build-run
PACKAGE_BUILD ?= build-package
SANITIZE  ?= build-sanitize
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
SAMPLE    ?= examples/customers/CUSTOMER.DBD
PREFIX    ?= /usr/local
DESTDIR   ?=

.PHONY: all deps run-deps package-deps package-build fresh-check build run test sanitize tsan bench fuzz fuzz-build fuzz-smoke sample install deb clean web test-web format-check check-minimal windows test-windows

# The build's own progress lines, without make's "Entering directory" ones.
MAKEFLAGS += --no-print-directory

all: build

deps:
	@scripts/ensure-deps.sh

# make run builds only what it runs, so it needs only the build's packages;
# make install and make deb only what they install, and the manual.
run-deps:
	@scripts/ensure-deps.sh --run

package-deps:
	@scripts/ensure-deps.sh --package

# The parts beside the filter, libde4 and de4 (tests, benchmarks, the
# manual, the Python package) are built where their packages are there;
# the whole build asks for every one of them, so that none is left out.
REQUIRE_ALL  = -DDE4_REQUIRE_MANUAL=ON -DDE4_REQUIRE_TESTS=ON -DDE4_REQUIRE_BENCH=ON -DDE4_REQUIRE_PYTHON=ON
REQUIRE_NONE = -DDE4_REQUIRE_MANUAL=OFF -DDE4_REQUIRE_TESTS=OFF -DDE4_REQUIRE_BENCH=OFF -DDE4_REQUIRE_PYTHON=OFF

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(REQUIRE_ALL) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: run-deps
	@cmake -S . -B $(RUN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(REQUIRE_NONE) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(RUN_BUILD) -j $(JOBS) --target de4
	$(RUN_BUILD)/bin/de4 export $(SAMPLE)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Installs into $(DESTDIR)$(PREFIX): bin/de4, lib/ (libde4, the filter in
# lib/de4filter/, pkg-config and CMake files), include/, the manual and the
# bash completion; with PYTHON_INSTALL=1 the Python package too, in
# lib/python3/dist-packages/de4 (where Debian's python3 finds it under
# /usr, and /usr/local/lib/python3/... is not on its path: use PREFIX=/usr
# or PYTHONPATH).
PYTHON_INSTALL ?= 0
install: package-build
	DESTDIR="$(DESTDIR)" cmake --install $(PACKAGE_BUILD) --prefix "$(PREFIX)"

# What the install and the package hold, and no more: no test packages.
package-build: package-deps
	@cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(REQUIRE_NONE) -DDE4_REQUIRE_MANUAL=ON \
	  -DDE4_PYTHON_INSTALL=$(if $(filter 1,$(PYTHON_INSTALL)),ON,OFF) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target de4_installed

# The same tree under /usr as Debian packages: $(PACKAGE_BUILD)/package/de4_*.deb,
# and python3-de4_*.deb, the Python package (when Debian's python3 has
# pybind11 to build it), which depends on de4.
deb: PYTHON_INSTALL = 1
deb: package-build
	cd $(PACKAGE_BUILD) && cpack -G DEB --config CPackConfig.cmake

# make run and make test in a pristine Debian 12 root made by debootstrap,
# from a clone of HEAD (as root; scripts/fresh-check.sh says how).
fresh-check:
	@scripts/fresh-check.sh

# The C and C++ lines changed since FORMAT_BASE (default the previous
# commit), committed or not, against .clang-format; the lines nobody
# touched are not checked (scripts/format-check.sh).
FORMAT_BASE ?= HEAD~1
format-check:
	@scripts/ensure-deps.sh --clang
	@scripts/format-check.sh $(FORMAT_BASE)

# Rebuilds the sample database in examples/customers/ from its generator.
sample: build
	@cmake --build $(BUILD) --target sample

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DDE4_SANITIZE=ON -DDE4_BUILD_BENCH=OFF \
	  -DDE4_REQUIRE_MANUAL=ON -DDE4_REQUIRE_TESTS=ON >/dev/null
	@cmake --build $(SANITIZE) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

# A build without SQLite and libxlsxwriter in $(MINIMAL): libde4 and de4
# link, the command converts to csv and refuses sqlite, xlsx and batch
# conversion plainly, and the C API answers DE4_UNSUPPORTED for them.
MINIMAL ?= build-minimal
check-minimal: deps
	@cmake -S . -B $(MINIMAL) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDE4_WITH_SQLITE=OFF -DDE4_WITH_XLSX=OFF \
	  $(REQUIRE_NONE) -DDE4_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(MINIMAL) -j $(JOBS) --target de4 de4filter de4_shared capi_minimal_check
	ctest --test-dir $(MINIMAL) --output-on-failure -j $(JOBS) -R minimal

# The tests that run threads (one document in ranges, batches, the progress
# line, the folder listings, the filter's heap) under ThreadSanitizer, built with clang; de4
# itself is instrumented too, so that the command's own threads are checked
# in the end-to-end runs.
TSAN ?= build-tsan
TSAN_TESTS ?= ParallelExport|SqliteRanges|Batch|BrokenAmongOthers|Jobs|Outputs|Operands|Progress|DataFileHold|FolderListings|Xlsx|ProcessHeap
tsan: deps
	@scripts/ensure-deps.sh --clang
	@CC=clang CXX=clang++ cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDE4_TSAN=ON \
	  -DDE4_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(TSAN) -j $(JOBS) --target de4 de4filter libde4_tests command_tests sql_tests perf_host_tests filter_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Benchmarks: a release build in build-bench, a database of 1,000,000
# records, de4's exports timed against plain reads of the data file, and
# the micro-benchmarks (scripts/bench.sh lists its settings).
bench: deps
	@scripts/bench.sh

# Fuzzing: clang with libFuzzer, ASan and UBSan. Two targets, each for
# FUZZ_TIME seconds from fuzz/seeds: document_fuzz (the filter's entry
# points) and capi_fuzz (libde4's C API over the loaded filter), each with
# a corpus of its own.
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME  ?= 600
FUZZ_CORPUS ?= $(FUZZ_BUILD)/corpus
FUZZ_CAPI_CORPUS ?= $(FUZZ_BUILD)/capi-corpus

fuzz-build: deps
	@scripts/ensure-deps.sh --clang
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DDE4_BUILD_FUZZ=ON -DDE4_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target document_fuzz capi_fuzz

fuzz: fuzz-build
	@mkdir -p $(FUZZ_CORPUS) $(FUZZ_CAPI_CORPUS)
	$(FUZZ_BUILD)/bin/document_fuzz -max_total_time=$(FUZZ_TIME) -max_len=16384 -timeout=10 \
	  -rss_limit_mb=4096 -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_CORPUS) fuzz/seeds
	$(FUZZ_BUILD)/bin/capi_fuzz -max_total_time=$(FUZZ_TIME) -max_len=16384 -timeout=10 \
	  -rss_limit_mb=4096 -artifact_prefix=$(FUZZ_BUILD)/capi- $(FUZZ_CAPI_CORPUS) fuzz/seeds

# 60 s in all: 30 s each.
fuzz-smoke:
	$(MAKE) fuzz FUZZ_TIME=30

# The web page: build/web/de4.html, one file with the filter and libde4
# compiled to WebAssembly by Debian's emscripten (a CMake build of its own
# in build/web-cmake). Its optimizer needs Debian's acorn on NODE_PATH.
WEB_BUILD ?= $(BUILD)/web-cmake
WEB_OUT   ?= $(BUILD)/web
export NODE_PATH := /usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH))

web: deps
	@scripts/ensure-deps.sh --web
	@emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DDE4_WITH_SQLITE=ON -DDE4_WITH_XLSX=ON \
	  -DDE4_WEB_OUTPUT=$(abspath $(WEB_OUT)) >/dev/null
	@cmake --build $(WEB_BUILD) -j $(JOBS)
	@ls -l $(WEB_OUT)/de4.html

# The page in headless Chromium (Debian's, driven by playwright-core from
# npm), against the native de4's output; screenshots in build/web/screenshots.
test-web: web build
	@scripts/ensure-deps.sh --browser
	@scripts/test-web.sh $(BUILD) $(WEB_BUILD) $(WEB_OUT)

# The cross build for 64-bit Windows in build-windows, with Debian's
# mingw-w64 (cmake/toolchains/mingw-w64-x86_64.cmake): de4.exe, libde4.dll,
# the filter and its platform DLLs, with SQLite, zlib and libxlsxwriter
# built from Debian's sources and linked in, their tests, and the zip
# $(WINDOWS)/de4-VERSION-windows-x86_64.zip.
WINDOWS ?= build-windows
windows:
	@scripts/ensure-deps.sh --windows
	@cmake -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDE4_REQUIRE_TESTS=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(WINDOWS) -j $(JOBS)

# Those tests under wine, in a wine prefix of the build's own
# ($(WINDOWS)/wine), with no display; de4.exe's outputs are compared with
# the Linux de4's of make run's build.
# A test that fails once is run again: in a new wine prefix, one program in
# a few hundred has been seen to end at once with no output while the
# prefix's services still start, and pass when run again.
test-windows: windows run-deps
	@cmake -S . -B $(RUN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(REQUIRE_NONE) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(RUN_BUILD) -j $(JOBS) --target de4 make_bench_db
	@cmake -S . -B $(WINDOWS) -DDE4_LINUX_DE4=$(abspath $(RUN_BUILD))/bin/de4 >/dev/null
	@cmake/toolchains/wine-run.sh --start $(WINDOWS)
	@ctest --test-dir $(WINDOWS) --output-on-failure -j $(JOBS) --repeat until-pass:2; rc=$$?; \
	  cmake/toolchains/wine-run.sh --stop $(WINDOWS); exit $$rc

clean:
	rm -rf $(BUILD) $(RUN_BUILD) $(PACKAGE_BUILD) $(SANITIZE) $(TSAN) build-bench $(FUZZ_BUILD) $(WINDOWS)
