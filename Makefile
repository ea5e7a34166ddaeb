# The two commands of the README: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WIN_BUILD  ?= build-win
# Seconds per fuzz target: a short stage in `make test`, longer in `make fuzz`.
FUZZ_SHORT_SECONDS ?= 20
FUZZ_SECONDS       ?= 900
# The Wine stage as a whole; each Wine call in it has a limit of its own.
WINE_STAGE_SECONDS ?= 1800
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local

.PHONY: all deps deps-run deps-windows build build-asan build-fuzz test test-normal test-asan \
	test-windows fuzz-short fuzz bench run install uninstall package windows format format-check clean

all: build

# Everything the tests need; deps-run only what building and running needs.
deps:
	@tools/install-deps --test

deps-run:
	@tools/install-deps

deps-windows:
	@tools/install-deps --windows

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

test-normal: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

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

test: format-check test-normal test-asan test-windows fuzz-short

# Not a test: times one update per history size against the I/O floor.
bench: build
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
install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# Removes what the last `make install` put in place (give the same DESTDIR).
uninstall:
	@if [ ! -f $(BUILD)/install_manifest.txt ]; then \
	  echo "uninstall: $(BUILD)/install_manifest.txt is missing; run make install first"; exit 1; fi
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | xargs -d '\n' rm -f --

# A Debian package in $(BUILD); its dependencies come from the shared
# libraries the program links.
package: build
	cd $(BUILD) && cpack -G DEB

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check: deps
	@files="$$(git ls-files '*.cpp' '*.h')"; \
	if [ -n "$$files" ] && ! clang-format --dry-run -Werror $$files; then \
	  echo "clang-format: run 'make format'"; exit 1; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD)
