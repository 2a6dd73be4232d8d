#!/usr/bin/env bash
# Benchmark of the simulation server at its highest rates with a WebSocket
# client attached. Not a test: it reports numbers and never fails on them.
#
#   programs/simserver/bench/run.sh [SECONDS] [SERVER]
#
# SERVER defaults to build-sim/out/resources/server under the repository.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
seconds="${1:-10}"
server="${2:-$repo/build-sim/out/resources/server}"
if [[ ! -x "$server" ]]; then
  echo "server binary not found: $server (build the brindle-simserver target first)" >&2
  exit 1
fi
exec python3 "$here/drive.py" "$server" "$seconds"
