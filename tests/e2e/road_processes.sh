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
