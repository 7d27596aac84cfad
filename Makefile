# make run: set up, build and start the program in build/run/.
# make test: set up, build and run the whole test suite.
BUILD := build

.PHONY: all deps build run test clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD)

run: build
	@scripts/run $(BUILD)

test: build
	@scripts/with-display ctest --test-dir $(BUILD) --output-on-failure -j2

clean:
	rm -rf $(BUILD)
