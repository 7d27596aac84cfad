# make run: set up, build and start the program in build/run/.
# make test: set up, build, and run the whole test suite twice: the release
# build (with the program under valgrind), then a build with AddressSanitizer
# and UndefinedBehaviorSanitizer.
# make bench: the benchmarks, each beside its peer, and a table of them;
# then the font handles against their baseline version, and its table.
# make fuzz: build the libFuzzer targets and run each for FUZZ_SECONDS.
# Each target installs the Debian packages it needs that are missing
# (scripts/install-deps): make run only those of building and running.
BUILD := build
ASAN := build-asan
FUZZ := build-fuzz
FUZZ_SECONDS ?= 60

# Configures build directory $(1) with the program on and the settings
# $(2). A new directory, or one configured for the library alone (as the
# README's install step does), starts with the tests and benchmarks off,
# so that make run needs none of their packages; the targets that need
# them switch them on, and they stay on for every later build there.
configure = cmake -S . -B $(1) -G Ninja \
	$$(grep -qs '^ATLASTEXT_PROGRAM:BOOL=ON$$' $(1)/CMakeCache.txt || \
		echo -DATLASTEXT_TESTS=OFF -DATLASTEXT_BENCH=OFF) -DATLASTEXT_PROGRAM=ON $(2) >/dev/null

.PHONY: all deps deps-test deps-bench deps-fuzz build build-test build-bench build-asan build-fuzz \
	run test bench fuzz clean

all: build

deps:
	@scripts/install-deps
deps-test:
	@scripts/install-deps test
deps-bench:
	@scripts/install-deps bench
deps-fuzz:
	@scripts/install-deps fuzz

build: deps
	@$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release)
	@cmake --build $(BUILD)

build-test: deps-test
	@$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release -DATLASTEXT_TESTS=ON)
	@cmake --build $(BUILD)

build-bench: deps-bench
	@$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release -DATLASTEXT_BENCH=ON)
	@cmake --build $(BUILD)

build-asan: deps-test
	@CC=clang CXX=clang++ $(call configure,$(ASAN),-DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DATLASTEXT_SANITIZE=ON -DATLASTEXT_TESTS=ON)
	@cmake --build $(ASAN)

build-fuzz: deps-fuzz
	@CC=clang CXX=clang++ $(call configure,$(FUZZ),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DATLASTEXT_FUZZ=ON)
	@cmake --build $(FUZZ)

run: build
	@scripts/run $(BUILD)

test: build-test build-asan
	@scripts/with-display sh -c 'ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j2 && \
		ctest --test-dir $(ASAN) --output-on-failure --no-tests=error -j2'

# The benchmarks, then the font handles against their baseline version
# (bench/versus.cpp), when the build has it.
bench: build-bench
	@scripts/with-display sh -c '$(BUILD)/bench/atlastext_bench && \
		{ [ ! -x $(BUILD)/bench/atlastext_versus ] || $(BUILD)/bench/atlastext_versus; }'

# Each fuzz target for FUZZ_SECONDS.
fuzz: build-fuzz
	@scripts/fuzz $(FUZZ) fuzz_draw $(FUZZ_SECONDS)
	@scripts/fuzz $(FUZZ) fuzz_host $(FUZZ_SECONDS)
	@scripts/fuzz $(FUZZ) fuzz_font $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
