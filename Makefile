# The project's commands. `make test` and `make demo` install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WIN_BUILD  ?= build-win
ARM64_BUILD ?= build-arm64
JOBS       ?= 2
TEST_JOBS  ?= 4
CMAKE_GEN  := -G Ninja

.PHONY: all deps configure build test check check-run asan-build asan-run test-asan windows wine-run test-windows \
        package package-check package-check-run package-arm64 arm64-run test-arm64 demo bench bench-line bench-line-rows fuzz screenshots \
        screenshots-win clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_WERROR=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Every suite, each configuration built once; each stage's time printed at the end.
# The builds run side by side, the host's first; the suites one after another
# as their builds are ready (scripts/test-stages says how and why).
test:
	STAGE_LOGS=$(BUILD)/stages scripts/test-stages

# The edit-test loop: what changed is built, then the host's whole suite.
check: build
	$(MAKE) --no-print-directory check-run

# The host's suite, on what is built. Its tests mostly wait on the line, so
# more of them run at once than there are cores.
check-run:
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(TEST_JOBS)
	@cat $(BUILD)/tests/cli/service-exposure/exposure.txt 2>/dev/null || true

# The core suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: asan-build
	$(MAKE) --no-print-directory asan-run

asan-build: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON -DTOLVANE_WERROR=ON \
	    -DTOLVANE_WITH_QT=OFF -DTOLVANE_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target tolvane_tests tolvane_cli_tests tolvane_serve_tests

# Two at a time: under the sanitizers a test takes its simulated units' replies
# slower, and more side by side would make them late.
asan-run:
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L core

# The Windows programs, cross-built, and $(WIN_BUILD)/tolvane-<version>-win64.zip.
windows: deps
	cmake -S . -B $(WIN_BUILD) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DTOLVANE_WERROR=ON -DTOLVANE_HOST_BUILD=$(abspath $(BUILD))
	cmake --build $(WIN_BUILD) -j $(JOBS)
	cmake --build $(WIN_BUILD) --target windows_zip

# The Windows tests under Wine; the end-to-end ones take the simulated unit of $(BUILD).
test-windows: build windows
	$(MAKE) --no-print-directory wine-run

wine-run:
	cd $(WIN_BUILD) && ctest --output-on-failure -j $(JOBS) -L wine; \
	    status=$$?; cd $(CURDIR) && scripts/wine-env --prefix $(WIN_BUILD)/wineprefix stop; exit $$status

# Builds only what it runs: tolvane-cli, the simulated unit and, with a display, the window.
demo: configure
	scripts/demo $(BUILD)

# Figures only, against the paced simulated unit: the Linux programs, and the
# Windows programs under Wine.
bench: build windows
	scripts/bench $(BUILD) $(WIN_BUILD)

# Figures of a line of 10, 100 and 1,000 simulated stations recording through
# PgBouncer into one PostgreSQL server; fails when a row was lost, doubled or
# came out of its station's order. About 25 minutes (scripts/bench-line).
bench-line: configure
	cmake --build $(BUILD) -j $(JOBS) --target tolvane_line_sim
	scripts/bench-line $(BUILD)

# Figures only: a line's database of BENCH_LINE_ROWS rows over 60 days (a
# server of its own in a temporary folder; 50 million rows take about 35 GB
# and an hour or so to make), and how long a day's reads take through LineStore.
BENCH_LINE_ROWS ?= 50000000
bench-line-rows: configure
	cmake --build $(BUILD) -j $(JOBS) --target LineRowsBench
	$(BUILD)/bench/LineRowsBench $(BENCH_LINE_ROWS)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DTOLVANE_FUZZ=ON -DTOLVANE_WITH_QT=OFF -DTOLVANE_WERROR=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	scripts/fuzz $(FUZZ_BUILD)

# The windows into screenshots/; the station's page (Chromium, headless) into docs/.
screenshots: build
	scripts/screenshots screenshots
	scripts/web-screenshots docs

screenshots-win: build windows
	TOLVANE_BUILD=$(BUILD) TOLVANE_WIN_BUILD=$(WIN_BUILD) scripts/screenshots-win screenshots

# The Debian package, BUILD/tolvane_<version>_<arch>.deb.
package: build
	rm -f $(BUILD)/tolvane_*.deb
	cmake --build $(BUILD) -j $(JOBS) --target package

# Validates what is shipped, then installs the package here and removes it.
package-check: package
	$(MAKE) --no-print-directory package-check-run

package-check-run:
	scripts/check-package $(BUILD)

# The Debian package for arm64, cross-built: $(ARM64_BUILD)/tolvane_<version>_arm64.deb.
# No tests' suites and no benchmarks: only what the package holds.
package-arm64:
	scripts/install-deps --arm64
	cmake -S . -B $(ARM64_BUILD) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DTOLVANE_WERROR=ON -DBUILD_TESTING=OFF -DTOLVANE_BENCH=OFF \
	    -DTOLVANE_HOST_BUILD=$(abspath $(BUILD))
	rm -f $(ARM64_BUILD)/tolvane_*.deb
	cmake --build $(ARM64_BUILD) -j $(JOBS) --target package

# The arm64 package's contents, and its tolvane-cli under qemu against the
# simulated unit of $(BUILD); the time of the build and of the tests in one line.
test-arm64: build
	@start=$$(date +%s); $(MAKE) --no-print-directory package-arm64 || exit 1; built=$$(date +%s); \
	$(MAKE) --no-print-directory arm64-run; status=$$?; end=$$(date +%s); \
	echo "test-arm64: package built in $$((built - start)) s, tests under emulation in $$((end - built)) s (exit status $$status)"; \
	exit $$status

arm64-run:
	cd $(ARM64_BUILD) && ctest --output-on-failure -j $(JOBS) -L arm64; status=$$?; \
	cat tests/arm64/runs/load/figures.txt 2>/dev/null; exit $$status

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD) $(ARM64_BUILD)
