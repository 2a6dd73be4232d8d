#!/usr/bin/env bash
# Runs one stage of the build and prints how long it took, so a slow CI run
# shows where its time went. Usage: timed.sh NAME COMMAND [ARG...]
set -uo pipefail
name=$1
shift
start=$(date +%s)
"$@"
status=$?
echo "== stage ${name}: $(( $(date +%s) - start )) s$([ "$status" = 0 ] || echo " (failed, status ${status})")"
exit "$status"
