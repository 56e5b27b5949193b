# The two commands of the README: `make run` and `make test`.
BUILD ?= build
TYPE  ?= Release
JOBS  ?= $(shell nproc)

.PHONY: all deps configure build run test test-sanitize bench package lint screenshot clean \
	windows test-windows format

all: build

# Whether `make build` builds the tests, the benchmarks and the screenshot tool (ON or OFF).
BUILD_TESTING ?= ON
# Each target installs only the groups of scripts/deps.sh that it uses: a build the
# program's, and the tests' when it builds them; `make test` and `make bench` add theirs
# (a variable of the target, which the build it depends on sees too).
BUILD_GROUPS = run $(if $(filter OFF off 0 FALSE false NO no,$(BUILD_TESTING)),,test)
MORE_GROUPS =

# Every group: the program, the tests, the Win32 backends' test, the benchmarks, the Windows
# build and the package.
deps:
	@scripts/deps.sh run test bench windows package

configure:
	@scripts/deps.sh $(BUILD_GROUPS) $(MORE_GROUPS)
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) -DBUILD_TESTING=$(BUILD_TESTING) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only what building and running the program need; a tree configured with the tests keeps
# them.
run:
	@scripts/deps.sh run
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) >/dev/null; \
	else cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) -DBUILD_TESTING=OFF >/dev/null; fi
	@cmake --build $(BUILD) -j $(JOBS) --target kolorica
	./$(BUILD)/kolorica

# The ctest entry win32_backend cross-builds the Win32 backends and runs them under Wine.
test: MORE_GROUPS = windows
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer; any report
# fails the run.
SANITIZE_BUILD ?= build-sanitize
test-sanitize:
	@scripts/deps.sh run test
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLORICA_SANITIZE=ON \
	    -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=23 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) -E '^win32_'

bench: MORE_GROUPS = bench
bench: build
	scripts/bench.sh $(BUILD)

# The Debian package and its -dbgsym package, built by dpkg-buildpackage from a copy of the
# tree in $(BUILD)/deb, so that nothing is written beside the checkout; `make test` runs the
# tests. `make lint` checks the package with lintian.
package:
	@scripts/deps.sh run package
	rm -rf $(BUILD)/deb && mkdir -p $(BUILD)/deb/kolorica
	tar -c --exclude=./.git --exclude='./build*' --exclude='./$(BUILD)' . | tar -x -C $(BUILD)/deb/kolorica
	cd $(BUILD)/deb/kolorica && DEB_BUILD_OPTIONS="nocheck parallel=$(JOBS)" \
		dpkg-buildpackage --build=binary --no-sign -Pnocheck
	cp $(BUILD)/deb/kolorica*_$$(dpkg-parsechangelog -S Version)_*.deb $(BUILD)/
	@ls $(BUILD)/kolorica*_*.deb

lint: package
	lintian --pedantic --display-info --fail-on error,warning,info,pedantic \
		$(BUILD)/kolorica_$$(dpkg-parsechangelog -S Version)_$$(dpkg --print-architecture).deb

screenshot: build
	cmake --build $(BUILD) --target kolorica_screenshot
	./$(BUILD)/kolorica_screenshot docs/screenshot.png

# The Windows program, cross-built with mingw-w64 against a static Qt that is built once
# into ~/.cache/kolorica: build-windows/kolorica.exe, the zip and the installer.
WINDOWS_BUILD ?= build-windows
windows:
	@scripts/deps.sh windows
	JOBS=$(JOBS) scripts/windows.sh package $(WINDOWS_BUILD)

# The Win32 backends' tests, then the real kolorica.exe and its installer end to end, under
# Wine on private X servers.
test-windows: windows
	JOBS=$(JOBS) scripts/win32-test.sh $(BUILD)/win32
	JOBS=$(JOBS) scripts/windows-test.sh $(WINDOWS_BUILD) $(BUILD)/win32

# Formats every C++ source as .clang-format says; `make test` checks it.
format:
	@scripts/format-check.sh --fix

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
