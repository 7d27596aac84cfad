# make run: set up, build and start the program in build/run/.
# make test: set up, build, and run the whole test suite twice: the release
# build (with the program under valgrind), then a build with AddressSanitizer
# and UndefinedBehaviorSanitizer.
# make bench: the benchmarks, each beside its peer, and a table of them.
# make fuzz: build the libFuzzer targets and run each for FUZZ_SECONDS.
BUILD := build
ASAN := build-asan
FUZZ := build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps build build-asan build-fuzz run test bench fuzz clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD)

build-asan: deps
	@CC=clang CXX=clang++ cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DATLASTEXT_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN)

build-fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DATLASTEXT_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ)

run: build
	@scripts/run $(BUILD)

test: build build-asan
	@scripts/with-display sh -c 'ctest --test-dir $(BUILD) --output-on-failure -j2 && \
		ctest --test-dir $(ASAN) --output-on-failure -j2'

bench: build
	@scripts/with-display $(BUILD)/bench/atlastext_bench

# Each fuzz target for FUZZ_SECONDS.
fuzz: build-fuzz
	@scripts/fuzz $(FUZZ) fuzz_draw $(FUZZ_SECONDS)
	@scripts/fuzz $(FUZZ) fuzz_font $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
