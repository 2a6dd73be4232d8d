#!/usr/bin/env bash
# make bench: the start-up benchmark under a virtual display.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
brindle=${1:-build/out/brindle}
bare=$(dirname "$brindle")/bare_webview
exec "$here/../with-display.sh" python3 "$here/startup.py" "$brindle" "$bare" "$here/../../dist"
