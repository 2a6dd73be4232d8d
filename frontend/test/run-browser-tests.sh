#!/usr/bin/env bash
# The studio's views in Debian's Chromium against a fake shell. Runs on the
# built app in dist/ (built first when missing; the build itself is `npm run build`,
# which reads the deployment values from the configured CMake build folder,
# $BRINDLE_BUILD_DIR, default build).
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -f dist/index.html ] || npm run build
exec node --test --test-concurrency=1 frontend/test/*.browser.mjs
