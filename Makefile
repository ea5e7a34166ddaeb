# The two commands of the README: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WIN_BUILD  ?= build-win
RELEASE_BUILD ?= build-release
# Seconds per fuzz target: a short stage in `make test`, longer in `make fuzz`.
FUZZ_SHORT_SECONDS ?= 20
FUZZ_SECONDS       ?= 900
# The Wine stage as a whole; each Wine call in it has a limit of its own.
WINE_STAGE_SECONDS ?= 1800
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local

.PHONY: all deps deps-run deps-windows deps-package deps-bench build build-program build-asan \
	build-release build-fuzz test test-normal test-asan test-windows test-load fuzz-short fuzz bench \
	run \
	install uninstall package windows format format-check clean

all: build

# Everything the tests need; deps-run only what building and running needs;
# the others what building and running needs and what their target adds.
deps:
	@tools/install-deps --test

deps-run:
	@tools/install-deps

deps-windows:
	@tools/install-deps --windows

deps-package:
	@tools/install-deps --package

deps-bench:
	@tools/install-deps --bench

# Configured each time with the tests, so a tree that `make run` set up
# without them gets them.
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_BUILD_TESTS=ON $(CMAKE_ARGS)

$(ASAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCORVEL_SANITIZE=ON $(CMAKE_ARGS)

$(FUZZ_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_ARGS)

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The fault loop runs as many traced runs at once as ctest may run tests.
test-normal: build
	cd $(BUILD) && CORVEL_TEST_JOBS=$(JOBS) ctest --output-on-failure -j $(JOBS)

# The fault loop's layouts that vary only the owners, groups and links of a
# page replaced or written in place run in the normal build alone: under
# ASan they take the same code paths as Replaced and PageInPlace, at several
# times the cost.
ASAN_SKIPPED_LAYOUTS = SharedSticky|PostfixLink|GroupPage|OwnGroupPage|StickyGroupPage

test-asan: build-asan
	cd $(ASAN_BUILD) && CORVEL_TEST_JOBS=$(JOBS) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS) \
	  -E '^Layouts/FaultLoopLayout\..*/($(ASAN_SKIPPED_LAYOUTS))( |$$)'

# What a packager builds: every target of the Release build, warnings as
# errors; nothing is run.
build-release: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCORVEL_BUILD_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# corvel.exe for Windows and the zip for Windows users, cross-built with
# mingw-w64: only the compiler and zip are installed, and a tree set up here
# builds no tests. test-windows configures the same tree with the Windows
# tests, which it runs under Wine.
WIN_CONFIGURE = cmake -S . -B $(WIN_BUILD) -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake $(CMAKE_ARGS)

windows: deps-windows
	@[ -f $(WIN_BUILD)/CMakeCache.txt ] || $(WIN_CONFIGURE) -DCORVEL_BUILD_TESTS=OFF
	cmake --build $(WIN_BUILD) -j $(JOBS) --target corvel windows_zip
	@echo "$(WIN_BUILD)/corvel.exe and $$(ls $(WIN_BUILD)/corvel-*-windows.zip)"

test-windows: deps
	$(WIN_CONFIGURE) -DCORVEL_BUILD_TESTS=ON
	cmake --build $(WIN_BUILD) -j $(JOBS)
	timeout -k 30 $(WINE_STAGE_SECONDS) tests/win32/run_wine_tests.sh $(WIN_BUILD) . $(WIN_BUILD)/screenshots

build-fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz-short: build-fuzz
	tools/fuzz $(FUZZ_BUILD) $(FUZZ_SHORT_SECONDS)

fuzz: build-fuzz
	tools/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

TEST_STAGES = format-check test-normal test-asan build-release test-windows fuzz-short
test:
	@tools/test-stages "$(MAKE)" $(TEST_STAGES)

# The suites that wait for windows, Wine and other processes, and the proof
# suites, with every CPU kept busy by other processes (tools/under-load): a
# test that passes only on an idle machine fails here.
LOAD_SUITES = ^(ui\.|Layouts/|FaultLoop|FailurePoints/|Sites/|BadInput|HostileSite|SiteLock)
test-load: build deps
	tools/under-load sh -c 'cd $(BUILD) && CORVEL_TEST_JOBS=$(JOBS) ctest --output-on-failure \
	  -j $(JOBS) -R "$(LOAD_SUITES)" && cd $(CURDIR) && $(MAKE) --no-print-directory test-windows'

# The program and what is installed with it, in a tree that `make test`
# may have set up with the tests; one that is new gets none.
PROGRAM_CONFIGURE = [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_BUILD_TESTS=OFF $(CMAKE_ARGS)

build-program: deps-run
	@$(PROGRAM_CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target corvel corvel_docs

# Not a test: times one update per history size against the I/O floor,
# and the form's start-up under Xvfb.
bench: deps-bench
	@$(PROGRAM_CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target corvel corvel_bench corvel_bare_dialog \
	  corvel_window_wait
	tools/bench $(BUILD)

# Only the program: the packages to build and run it, a quiet build of the
# one target (its log is shown when it fails), then the form on the demo site.
RUN_LOG = $(BUILD)/run-build.log
run: deps-run
	@mkdir -p $(BUILD)
	@echo "Building corvel in $(BUILD) (log: $(RUN_LOG))"
	@{ [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	     -DCORVEL_BUILD_TESTS=OFF $(CMAKE_ARGS); } >$(RUN_LOG) 2>&1 && \
	  cmake --build $(BUILD) -j $(JOBS) --target corvel >>$(RUN_LOG) 2>&1 || \
	  { cat $(RUN_LOG); exit 1; }
	@tools/run-demo $(BUILD)

# The program, its desktop entry, icons, metainfo, manual page and
# copyright under $(PREFIX) (DESTDIR works), stripped.
install: build-program
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# Removes what the last `make install` put in place (give the same DESTDIR).
uninstall:
	@if [ ! -f $(BUILD)/install_manifest.txt ]; then \
	  echo "uninstall: $(BUILD)/install_manifest.txt is missing; run make install first"; exit 1; fi
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | xargs -d '\n' rm -f --

# A Debian package in $(BUILD); its dependencies come from the shared
# libraries the program links.
package: deps-package build-program
	cd $(BUILD) && cpack -G DEB

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check: deps
	@files="$$(git ls-files '*.cpp' '*.h')"; \
	if [ -n "$$files" ] && ! clang-format --dry-run -Werror $$files; then \
	  echo "clang-format: run 'make format'"; exit 1; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD) $(RELEASE_BUILD)
