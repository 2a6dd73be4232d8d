#!/usr/bin/env bash
# The rehearsal link at the server's highest rates with the engine attached:
# processor use of the server and the engine, and state lines per second.
#   tools/bench/simulation.sh [build-dir] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
cmake --build "$build" --target simulation_bench brindle-simserver vey-engine >/dev/null
exec "$build/out/simulation_bench" "$seconds"
