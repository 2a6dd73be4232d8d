#!/usr/bin/env bash
# Runs a command on a private virtual X display, like `xvfb-run -a`, without
# its two races: parallel runs picking the same display number, and the
# readiness signal arriving before xvfb-run waits for it (which leaves it
# waiting forever). Xvfb picks a free display itself and writes its number
# once it accepts connections. The server never resets between clients: a
# reset after the last client leaves refuses whoever connects next for a
# moment, which a test opening one connection after another would meet.
# Usage: with-display.sh [-s "Xvfb arguments"] COMMAND [ARG...]
set -uo pipefail
server_args="-screen 0 1920x1080x24"
if [ "${1:-}" = "-s" ]; then server_args=$2; shift 2; fi
[ $# -gt 0 ] || { echo "usage: with-display.sh [-s ARGS] COMMAND [ARG...]" >&2; exit 2; }

dir=$(mktemp -d)
# shellcheck disable=SC2086 # the server arguments are words on purpose
# The server dies with this script even when the script itself is killed
# outright (a test's clean-up sends SIGKILL), so no display outlives its run.
setpriv --pdeathsig KILL Xvfb -displayfd 3 -nolisten tcp -noreset $server_args 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
cmd=""
cleanup() {
  [ -n "$cmd" ] && kill -TERM "$cmd" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

for _ in $(seq 1 1200); do
  grep -qx '[0-9]\+' "$dir/display" 2>/dev/null && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb failed to start:" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
number=$(cat "$dir/display")
[ -n "$number" ] || { echo "Xvfb gave no display in time" >&2; exit 1; }

# Xvfb's only OpenGL is Mesa's software rasteriser. WebKit's GPU painting
# threads on it are slower than its CPU painting and now and then crash inside
# the rasteriser, taking a window's page process with them: the pages paint on
# the CPU here (WebGL and the compositor still use OpenGL).
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
DISPLAY=":$number" "$@" &
cmd=$!
wait "$cmd"
status=$?
cmd=""
exit "$status"
