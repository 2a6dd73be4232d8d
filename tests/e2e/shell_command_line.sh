#!/usr/bin/env bash
# The program's own command line, before any window: --help prints the
# switches and exits 0; without a display it says, in one sentence on standard
# error, that it needs a graphical session and how to run it under xvfb-run,
# and exits non-zero. "--help" right after "--smoke-test" is the report path,
# not a request for help.
set -euo pipefail
brindle="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out "$work"/*.err; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}

# Runs brindle with no display reachable; sets $status.
headless() {
  status=0
  timeout 120 env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR "$brindle" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" || status=$?
}

name=help
headless --help
[ "$status" = 0 ] || fail "--help exited with $status"
[ ! -s "$work/help.err" ] || fail "--help wrote to standard error"
for switch in "--help" "--smoke-test REPORT" --smoke-small --smoke-updates --smoke-updates-install --smoke-hold \
  --smoke-fusion-remote --smoke-interactions --smoke-simulation; do
  grep -qF -- "  $switch " "$work/help.out" || fail "--help does not list $switch"
done
grep -qF "xvfb-run -a" "$work/help.out" || fail "--help does not say how to run without a display"

for case in plain smoke report-named-help; do
  name=$case
  case $case in
    plain) headless ;;
    smoke) headless --smoke-test "$work/run/report.json" --smoke-small ;;
    report-named-help) headless --smoke-test --help ;;
  esac
  [ "$status" != 0 ] || fail "$case: started without a display"
  [ "$status" != 124 ] || fail "$case: still running after 120 s"
  [ ! -s "$work/$case.out" ] || fail "$case: wrote to standard output"
  [ "$(wc -l <"$work/$case.err")" = 1 ] || fail "$case: expected one line on standard error"
  grep -q "needs a graphical session.*xvfb-run -a .*brindle$" "$work/$case.err" || fail "$case: unclear sentence"
done
[ ! -e "$work/run" ] || fail "a start without a display wrote the self-test's folders"
echo "shell command line: 4 passed, 0 failed"
