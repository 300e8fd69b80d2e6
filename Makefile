# Velmiro: the two commands (make run, make test) and their helpers.
# Every target installs what is missing first (scripts/install-deps), so a fresh Debian 12 works.

INSTALL_DEPS := scripts/install-deps
JOBS ?= $(shell nproc)
VELMIRO_ARGS ?=

.PHONY: all run test test-asan test-debian13 configure build exe asan deb soak bench fuzz deps clean

all: build

deps:
	$(INSTALL_DEPS) all

# Configuring the tree needs the test tools too (GoogleTest, the validators, python3).
configure:
	$(INSTALL_DEPS) linux test
	cmake --preset default >/dev/null

build: configure
	cmake --build --preset default -j $(JOBS)

exe:
	$(INSTALL_DEPS) windows
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

# Only the program: the tests and benchmarks need not be compiled before the window can open.
run: configure
	cmake --build --preset default -j $(JOBS) --target velmiro
	./build/default/bin/velmiro $(VELMIRO_ARGS)

# Both programs' tests, then the Linux tests again under AddressSanitizer + UBSan.
test: build exe asan deb
	ctest --preset default -j $(JOBS)
	ctest --preset asan -j $(JOBS)

asan:
	$(INSTALL_DEPS) linux test
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

# The Debian package, from the default build's install rules: build/default/package/*.deb
deb: build
	cpack --config build/default/CPackConfig.cmake

# make test in a fresh Debian 13 root (debootstrap; root, and some minutes): scripts/test-debian13.
test-debian13:
	scripts/test-debian13

test-asan: asan
	ctest --preset asan -j $(JOBS)

# velmiro played hard by both players for SOAK_SECONDS (30 minutes) under Xvfb and the null sink
# of SOAK_SERVER (pulseaudio, or pipewire); prints its figures, the strikes' latency among them.
# SOAK_SEED=N repeats a run's pattern.
SOAK_SECONDS ?= 1800
SOAK_SERVER ?= pulseaudio
soak: configure
	cmake --build --preset default -j $(JOBS) --target velmiro_soak
	SOAK_SECONDS=$(SOAK_SECONDS) SOAK_SERVER=$(SOAK_SERVER) ./build/default/bin/velmiro_soak

# The bench packages come first: the build only makes the Google Benchmark program where the
# library is installed.
bench:
	$(INSTALL_DEPS) bench
	$(MAKE) build exe
	bench/run

# The sound font fuzz targets (clang, libFuzzer, AddressSanitizer + UBSan), FUZZ_SECONDS (600) each;
# exits 1 on any crash, leak, timeout or out-of-memory. Not part of make test, which only replays
# fuzz/regressions.
FUZZ_SECONDS ?= 600
fuzz:
	$(INSTALL_DEPS) fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run build/fuzz

clean:
	rm -rf build
