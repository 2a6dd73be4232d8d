#!/usr/bin/env bash
# What a run that stopped making progress was doing, for a test's output: the
# process tree under the given pid with each process's state and wait channel,
# then the threads' stacks of the studio and its web processes (with gdb, when
# the machine has it). Processes may vanish while this reads them: every read
# tolerates that.
# Usage: stuck-report.sh ROOT_PID
set -uo pipefail
root=${1:?usage: stuck-report.sh ROOT_PID}

tree() {
  local pid=$1
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do tree "$child"; done
}
pids=$(tree "$root")
echo "-- processes under $root"
# shellcheck disable=SC2086 # one pid per word on purpose
ps -o pid,ppid,stat,etime,time,wchan:28,args -p "$(echo $pids | tr ' ' ,)" 2>/dev/null | cut -c1-220
command -v gdb >/dev/null || { echo "-- (no gdb: no stacks)"; exit 0; }
for pid in $pids; do
  exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
  case "$exe" in
    */brindle|*WebKitWebProcess|*WebKitNetworkProcess|*vey-engine) ;;
    *) continue ;;
  esac
  echo "-- stacks of $pid ($exe)"
  timeout 60 gdb -batch -nx -p "$pid" -ex "set pagination off" -ex "thread apply all bt 14" 2>/dev/null \
    | grep -E '^(Thread|#)' | cut -c1-200 | head -150
done
