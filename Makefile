# make run   — set up what is missing, build the studio's programs, start the studio
# make test  — set up what is missing, build everything, run every test
BUILD ?= build
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory

# ccache keys on paths relative to the checkout, so a fresh clone in another
# folder (CI's) reuses what the last build on this machine compiled.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= true
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Where the system's Node.js is too old, set-up brings one into .tools/node:
# every step (set-up's own npm, the build, the relay's packing, the tests)
# runs with it first. A folder that is not there is passed over.
export PATH := $(CURDIR)/.tools/node/bin:$(PATH)
# Decided when configuring, after set-up has had the chance to install ccache.
LAUNCHER = $$(command -v ccache >/dev/null && echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
TIMED = bash tools/timed.sh

# What the studio needs to run: the shell, the engine, the rehearsal server,
# a points server on this computer for the viewer tools, and an overlay
# server on this computer for the overlays' live pages.
STUDIO_TARGETS = brindle vey-engine brindle-simserver brindle-relay brindle-points-server brindle-overlay-server

.PHONY: setup configure frontend programs build run test bench clean

setup:
	@$(TIMED) set-up bash tools/setup.sh

# Configure first: it writes the deployment values the front end is built with.
# Ninja schedules every target's files in one queue, so the longest files
# start early instead of waiting behind their target's turn. A build folder
# made with another generator keeps it.
GENERATOR = $$(test -f $(BUILD)/CMakeCache.txt || echo -G Ninja)

configure: setup
	@$(TIMED) configure cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_FLAGS) $(LAUNCHER) --log-level=WARNING

frontend: configure
	@$(TIMED) "front end" env BRINDLE_BUILD_DIR=$(BUILD) npm run --silent build

programs: frontend
	@$(TIMED) "C++ build (studio)" cmake --build $(BUILD) -j$(JOBS) --target $(STUDIO_TARGETS)

build: frontend
	@$(TIMED) "C++ build" cmake --build $(BUILD) -j$(JOBS)

run: programs
	@bash tools/points-server-local.sh $(BUILD) start
	@bash tools/overlay-server-local.sh $(BUILD) start
	./$(BUILD)/out/brindle; status=$$?; bash tools/points-server-local.sh $(BUILD) stop; \
	  bash tools/overlay-server-local.sh $(BUILD) stop; exit $$status

test: build
	@$(TIMED) tests ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

bench: build
	@$(TIMED) "C++ build (benchmarks)" cmake --build $(BUILD) -j$(JOBS) --target benches
	bash tools/bench/startup.sh $(BUILD)/out/brindle

clean:
	rm -rf $(BUILD) dist
