# Helpers of the end-to-end roads, sourced by their scripts.

# Processes of one run: its engine gets the run's profile folder on its command
# line, its rehearsal server in its environment, the side servers their data
# folders. A process that ends during the scan is simply not listed.
run_processes() {
  local marker=$1 dir pids=""
  for dir in /proc/[0-9]*; do
    [ "${dir#/proc/}" = "$$" ] && continue
    if { tr '\0' '\n' <"$dir/cmdline"; } 2>/dev/null | grep -qF -- "$marker" ||
      { tr '\0' '\n' <"$dir/environ"; } 2>/dev/null | grep -qF -- "VEY_RELAY_PROFILE_DIR=$marker"; then
      pids+=" ${dir#/proc/}"
    fi
  done
  echo "$pids"
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
