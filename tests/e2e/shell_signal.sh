#!/usr/bin/env bash
# A termination request (what a logout or a service stop sends) takes the road
# of closing "main": the studio stops its engine in order and exits 0, and no
# engine process is left behind.
set -euo pipefail
brindle="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'kill -9 $xvfb_pid 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME" "$work/run"
unset XDG_DATA_HOME

fail() { echo "FAIL: $*"; cat "$work/out.log" 2>/dev/null || true; exit 1; }

# shellcheck source=road_processes.sh
. "$here/road_processes.sh"
studio_pid() { studio_of "$brindle" "$work/run/report.json"; }
# Processes still running for this run's profile (the engine is told it).
leftovers() { pgrep -f -- "$work/run/report.profile" || true; }
no_leftovers() { [ -z "$(leftovers)" ]; }
studio_gone() { ! kill -0 "$pid" 2>/dev/null; }

"$here/../../tools/with-display.sh" "$brindle" --smoke-test "$work/run/report.json" --smoke-small --smoke-hold >"$work/out.log" 2>&1 &
xvfb_pid=$!
wait_for 120 test -f "$work/run/report.json" || { "$here/../../tools/stuck-report.sh" "$xvfb_pid"; fail "no report written"; }
pid=$(studio_pid) || fail "studio process not found"
if [ -n "$(leftovers)" ]; then engine="running"; else engine="not started"; fi

kill -TERM "$pid"
wait_for 60 studio_gone || fail "studio still running after SIGTERM"
status=0
wait "$xvfb_pid" || status=$?
[ "$status" = 0 ] || fail "exit status $status"
wait_for 20 no_leftovers || fail "engine left behind: $(leftovers)"
echo "shell signal (engine $engine): 1 passed, 0 failed"
