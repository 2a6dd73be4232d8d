#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on a copy of its seed corpus.
#
#   tests/fuzz/run.sh BINARY CORPUS_DIR SECONDS [libFuzzer options...]
#
# New inputs and any crash file go to a temporary folder, never into the
# repository; the folder is kept (and named) when the target fails, so the
# crashing input can be looked at. Exit status: libFuzzer's (0 when nothing
# was found).
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 BINARY CORPUS_DIR SECONDS [libFuzzer options...]" >&2
  exit 2
fi
binary=$1 corpus=$2 seconds=$3
shift 3

work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-fuzz.$(basename "$binary").XXXXXX")
mkdir -p "$work/corpus" "$work/artifacts"
cp -R "$corpus"/. "$work/corpus/"

status=0
# -timeout: one input taking this long is a hang (generous: CI machines are
# busy). -rss_limit_mb: ASan's shadow memory included.
"$binary" "$work/corpus" \
  -max_total_time="$seconds" \
  -timeout=60 \
  -rss_limit_mb=2560 \
  -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" \
  "$@" || status=$?

if [ "$status" -ne 0 ]; then
  echo "fuzz target failed (status $status); inputs kept in $work/artifacts" >&2
  ls -l "$work/artifacts" >&2 || true
  rm -rf "$work/corpus"
else
  rm -rf "$work"
fi
exit "$status"
