# make run   — set up what is missing, build, start the studio
# make test  — set up what is missing, build, run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build run test bench clean

setup:
	bash tools/setup.sh

build: setup
	npm run build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/out/brindle

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

bench: build
	bash tools/bench/startup.sh $(BUILD)/out/brindle

clean:
	rm -rf $(BUILD) dist
