#!/usr/bin/env bash
# The updates panel end to end: a copy of the real studio under Xvfb, in an
# update self-test run, against a loopback release feed made for the run (its
# own release key, a package signed with it). On the settings page the panel
# checks and shows the release as available, downloads it with a progress bar
# that moves on the shell's progress events, and installs it: the studio shuts
# down in order, the package takes the place of the program file and is
# started with the studio's arguments once the studio has ended.
set -euo pipefail
brindle="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
export HOME="$work/home"
unset XDG_DATA_HOME
run="$work/run"
feed_pid=""
mkdir -p "$run" "$HOME" "$work/app"

# Processes of this run (its engine gets the run's folder on its command
# line). A process may end while its files are read: that is not an error.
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

cleanup() {
  local pid
  [ -n "$feed_pid" ] && kill "$feed_pid" 2>/dev/null
  for pid in $(run_processes "$work/"); do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  cat "$run/out.log" 2>/dev/null || true
  [ -f "$run/report.json" ] && cat "$run/report.json"
  cat "$work/feed/requests.log" 2>/dev/null || true
  exit 1
}

wait_for() {
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
no_leftovers() { [ -z "$(run_processes "$run/report.profile")" ]; }

# The installation replaces the program file it runs from: a copy of its own.
# It finds the engine and the rehearsal server in the build's out/ folder.
cp "$brindle" "$work/app/brindle"

python3 "$here/update_feed.py" "$work/feed" "$run/report.update.json" &
feed_pid=$!
wait_for 60 test -f "$run/report.update.json" || fail "the release feed did not start"
python3 "$here/seed_storage.py" "$run/report.json" "brindle.language=fr"

switches=(--smoke-test "$run/report.json" --smoke-settings --smoke-updates --smoke-updates-install --smoke-hold)
status=0
timeout 600 "$here/../../tools/with-display.sh" "$work/app/brindle" "${switches[@]}" >"$run/out.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "brindle exited with $status"
[ -f "$run/report.json" ] || fail "no report written"

python3 - "$run/report.json" "$work/feed/package.bin" <<'PY' || fail "report checks"
import json, os, sys

report = json.load(open(sys.argv[1], encoding="utf-8"))
size = os.path.getsize(sys.argv[2])
problems = []

def check(condition, text):
    if not condition:
        problems.append(text)

check(report.get("page") == "settings", f"page {report.get('page')}")
updates = report.get("updates")
if not isinstance(updates, dict) or "error" in updates:
    print(f"updates scenario: {updates}")
    sys.exit(1)
check(updates["available"] == {"title": "Nouvelle version : 0.28.0", "button": "Mettre à jour"},
      f"available {updates['available']}")
check(updates["downloading_text"].startswith("Téléchargement de la mise à jour…"),
      f"downloading text {updates['downloading_text']!r}")
events = updates["progress_events"]
received = [event["received"] for event in events]
check(len(events) >= 2, f"progress events {events}")
check(received == sorted(received) and all(0 < r <= size for r in received), f"received {received} of {size}")
check(all(event["total"] == size for event in events), f"totals {[e['total'] for e in events]}, package {size}")
bar = updates["progress_bar"]
values = [sample["value"] for sample in bar]
check(len(bar) >= 2 and values == sorted(values) and values[0] < values[-1], f"progress bar {bar}")
check(all(sample["max"] == size for sample in bar), f"progress bar maximum {bar}")
check(updates["phase_after_download"] == "Sauvegarde et préparation de l’installation…",
      f"after the download {updates['phase_after_download']!r}")
if problems:
    print("\n".join(problems))
    sys.exit(1)
PY

# Installed: the package is the program file now, and was started in its place
# with the studio's own arguments once the studio had ended.
cmp -s "$work/feed/package.bin" "$work/app/brindle" || fail "the program file is not the downloaded package"
wait_for 60 test -s "$work/app/restarted.args" || fail "the installed program was not started"
printf '%s\n' "${switches[@]}" | cmp -s - "$work/app/restarted.args" ||
  fail "the installed program got other arguments: $(cat "$work/app/restarted.args")"
grep -qx '/app/updates/linux/x86_64/0.27.0' "$work/feed/requests.log" || fail "the feed was not asked"
wait_for 30 no_leftovers || fail "processes left behind: $(run_processes "$run/report.profile")"
echo "studio update: passed"
