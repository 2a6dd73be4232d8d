#!/usr/bin/env bash
# The studio's views in Debian's Chromium against a fake shell. Runs on the
# built app in dist/ (built first when missing; the build itself is `npm run build`,
# which reads the deployment values from the configured CMake build folder,
# $BRINDLE_BUILD_DIR, default build). The suites given, or all of them.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -f dist/index.html ] || npm run build
if [ $# -gt 0 ]; then suites=("$@"); else suites=(frontend/test/*.browser.mjs); fi
exec node --test --test-concurrency=1 "${suites[@]}"
