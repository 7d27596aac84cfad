# make run: set up, build and start the program in build/run/.
# make test: set up, build, and run the whole test suite twice: the release
# build (with the program under valgrind), then a build with AddressSanitizer
# and UndefinedBehaviorSanitizer.
BUILD := build
ASAN := build-asan

.PHONY: all deps build build-asan run test clean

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

run: build
	@scripts/run $(BUILD)

test: build build-asan
	@scripts/with-display sh -c 'ctest --test-dir $(BUILD) --output-on-failure -j2 && \
		ctest --test-dir $(ASAN) --output-on-failure -j2'

clean:
	rm -rf $(BUILD) $(ASAN)
