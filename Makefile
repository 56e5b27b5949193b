# The two commands of the README: `make run` and `make test`.
BUILD ?= build
TYPE  ?= Release
JOBS  ?= $(shell nproc)

.PHONY: all deps configure build run test test-sanitize bench package screenshot clean

all: build

# Everything the tests, the benchmarks and the Windows backends need.
deps:
	@scripts/deps.sh run test bench windows package

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) -DKOLORICA_TESTS=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only what building and running the program need; a tree configured with the tests keeps
# them.
run:
	@scripts/deps.sh run
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) >/dev/null; \
	else cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) -DKOLORICA_TESTS=OFF >/dev/null; fi
	@cmake --build $(BUILD) -j $(JOBS) --target kolorica
	./$(BUILD)/kolorica

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer; any report
# fails the run.
SANITIZE_BUILD ?= build-sanitize
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLORICA_SANITIZE=ON \
	    -DKOLORICA_TESTS=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=23 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) -E '^win32_'

bench: build
	scripts/bench.sh $(BUILD)

package: build
	cmake --build $(BUILD) --target package
	@ls $(BUILD)/kolorica_*.deb

screenshot: build
	cmake --build $(BUILD) --target kolorica_screenshot
	./$(BUILD)/kolorica_screenshot docs/screenshot.png

clean:
	rm -rf $(BUILD)
