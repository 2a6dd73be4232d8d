# Helpers of the end-to-end roads, sourced by their scripts.

# Processes of one run: its engine gets the run's profile folder on its command
# line, its rehearsal server in its environment, the side servers their data
# folders. One grep reads every process's files at once (a process per entry
# costs minutes on a busy machine); a process that ends during the scan is
# simply not listed, and neither is the scan's own grep.
run_processes() {
  local marker=$1 file pid pids=""
  while IFS= read -r file; do
    pid=${file#/proc/}
    pid=${pid%%/*}
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
    case " $pids " in *" $pid "*) ;; *) pids+=" $pid" ;; esac
  done < <(
    grep -lsF -- "$marker" /proc/[0-9]*/cmdline 2>/dev/null
    grep -lsF -- "VEY_RELAY_PROFILE_DIR=$marker" /proc/[0-9]*/environ 2>/dev/null
  )
  # The greps saw each other's command lines: keep only processes still there
  # that are not a scan of this marker.
  local kept=""
  for pid in $pids; do
    local command
    command=$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null) || continue
    case "$command" in "grep -lsF -- "*) continue ;; esac
    kept+=" $pid"
  done
  echo "$kept"
}

# Waits up to $1 seconds of wall time for the command that follows to succeed.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  while :; do
    "$@" && return 0
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# No process of the run's studio is left.
no_leftovers() { [ -z "$(run_processes "$run/report.profile")" ]; }

# The roads through a local overlay server: the studio's run in "$run", the
# server started as `make run` starts it, everything under "$work".
overlay_road_cleanup() {
  local pid
  "$here/../../tools/overlay-server-local.sh" "$build" stop >/dev/null 2>&1 || true
  for pid in $(run_processes "$work/"); do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

overlay_road_fail() {
  echo "FAIL: $*"
  for log in "$run/out.log" "$run/browser.log" "$HOME/.local/share/brindle/overlay-server/server.log"; do
    [ -f "$log" ] && { echo "== $log"; cat "$log"; }
  done
  [ -f "$run/report.json" ] && cat "$run/report.json"
  [ -f "$run/browser.json" ] && cat "$run/browser.json"
  exit 1
}

# The overlay server of `make run` for $STREAMER, on a port of this run's own;
# sets overlay_port and spki (the key of its certificate, for the browser).
# The script gives the engine its publish key in the engine's default folder;
# the self-test's engine keeps its files in the run's profile.
start_road_overlay_server() {
  local started
  overlay_port=$(free_port)
  started=$(BRINDLE_OVERLAY_PORT=$overlay_port BRINDLE_OVERLAY_STREAMER=$STREAMER \
    "$here/../../tools/overlay-server-local.sh" "$build" start 2>&1) || fail "the overlay server did not start: $started"
  spki=$(sed -n 's/.*--ignore-certificate-errors-spki-list=\([^ ]*\).*/\1/p' <<<"$started")
  [ -n "$spki" ] || fail "no certificate key printed: $started"
  install -m 600 "$HOME/.tiktoklive_app/overlay-server.json" "$run/report.profile/overlay-server.json"
}

# The studio (the program $1) started with the report path $2.
studio_of() {
  local pid
  for pid in $(pgrep -f -- "$2" || true); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$1" ] && { echo "$pid"; return 0; }
  done
  return 1
}

# The studio and a browser's side on the run's own display. The browser's
# side reads the studio's console lines from out.log and answers with key
# presses on its windows; it gets out.log first, its own arguments, then the
# file it writes its findings to. Arguments: the run folder, the browser's
# script and its arguments up to "--", then the studio's switches.
road_on_display() {
  local run=$1 script=$2 status=0 browser
  shift 2
  local -a browser_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    browser_args+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  : >"$run/out.log"
  node "$script" "$run/out.log" "${browser_args[@]}" "$run/browser.json" >"$run/browser.log" 2>&1 &
  browser=$!
  # Line by line, so that each console line reaches the browser's side at once.
  BRINDLE_PAGE_CONSOLE=1 stdbuf -oL -eL "$brindle" --smoke-test "$run/report.json" "$@" >>"$run/out.log" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    kill "$browser" 2>/dev/null
    wait "$browser" 2>/dev/null
    return "$status"
  fi
  wait "$browser" || status=$?
  return "$status"
}
