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
# Warnings are errors in the trees the tests build; the CMake option is off
# for everyone else.
WERROR     ?= ON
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

# The trees are CMakePresets.json's configure presets, in the folders
# named above; the tests are its test presets, which CTest runs in the
# preset's own folder only. The fault loop runs as many traced runs at once
# as ctest may run tests (CORVEL_TEST_JOBS).
PRESET = cmake --preset $(1) -B $(2) $(3) $(CMAKE_ARGS)
TEST_PRESET = @[ "$$(realpath -m $(2))" = "$$(realpath -m $(3))" ] || \
  { echo "the $(1) test preset runs in $(3), not in $(2)"; exit 1; }; \
  CORVEL_TEST_JOBS=$(JOBS) ctest --preset $(1) -j $(JOBS)

# Configured each time with the tests, so a tree that `make run` set up
# without them gets them.
CONFIGURE = $(call PRESET,default,$(BUILD),-DCORVEL_WERROR=$(WERROR))

$(ASAN_BUILD)/CMakeCache.txt: | deps
	$(call PRESET,asan,$(ASAN_BUILD),-DCORVEL_WERROR=$(WERROR))

$(FUZZ_BUILD)/CMakeCache.txt: | deps
	$(call PRESET,fuzz,$(FUZZ_BUILD),-DCORVEL_WERROR=$(WERROR))

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-normal: build
	$(call TEST_PRESET,default,$(BUILD),build)

# The sanitizers' options and the tests the ASan tree leaves out (label
# normal_build_only) are the asan test preset's.
test-asan: build-asan
	$(call TEST_PRESET,asan,$(ASAN_BUILD),build-asan)

# What a packager builds: every target of the Release build, warnings as
# errors; nothing is run.
build-release: deps
	$(call PRESET,release,$(RELEASE_BUILD),-DCORVEL_WERROR=$(WERROR))
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# corvel.exe for Windows and the zip for Windows users, cross-built with
# mingw-w64: only the compiler and zip are installed, and a tree set up here
# builds no tests. test-windows configures the same tree with the Windows
# tests, which it runs under Wine.
WIN_CONFIGURE = $(call PRESET,mingw,$(WIN_BUILD),$(1))

windows: deps-windows
	@[ -f $(WIN_BUILD)/CMakeCache.txt ] || $(call WIN_CONFIGURE,-DCORVEL_BUILD_TESTS=OFF)
	cmake --build $(WIN_BUILD) -j $(JOBS) --target corvel windows_zip
	@echo "$(WIN_BUILD)/corvel.exe and $$(ls $(WIN_BUILD)/corvel-*-windows.zip)"

test-windows: deps
	$(call WIN_CONFIGURE,-DCORVEL_BUILD_TESTS=ON -DCORVEL_WERROR=$(WERROR))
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
PROGRAM_CONFIGURE = [ -f $(BUILD)/CMakeCache.txt ] || $(call PRESET,default,$(BUILD),-DCORVEL_BUILD_TESTS=OFF)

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
	@{ $(PROGRAM_CONFIGURE); } >$(RUN_LOG) 2>&1 && \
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
