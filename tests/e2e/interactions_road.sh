#!/usr/bin/env bash
# The interactions end to end, with the real studio, engine and rehearsal
# server under Xvfb: the self-test's interactions road makes a profile with one
# gift row (a key press and a webhook) through the page's controls, sets it off
# once from a rehearsal started with the simulation window's own button,
# switches the automatic actions off while the
# rehearsal's gifts go by, and sets it off once more as a closing marker.
# This script owns the two ends the engine reaches: a window of its own on the
# same display that keeps the focus and writes down the keys it receives, and a
# loopback webhook receiver. Each must see exactly the two triggers, and the
# receiver no call made for a gift of the rehearsal. Played once per language.
set -euo pipefail
brindle="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
export HOME="$work/home"
unset XDG_DATA_HOME
KEY=k

# shellcheck source=road_processes.sh
. "$here/road_processes.sh"

receiver=""
cleanup() {
  local pid
  [ -n "$receiver" ] && kill "$receiver" 2>/dev/null
  for pid in $(run_processes "$work/"); do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($language): $*"
  cat "$run/out.log" 2>/dev/null || true
  [ -f "$run/report.json" ] && cat "$run/report.json"
  echo "keys:"; cat "$run/keys.log" 2>/dev/null || true
  echo "webhook calls:"; cat "$run/calls.log" 2>/dev/null || true
  exit 1
}


# Played on the run's own display: the key window first, holding the focus,
# then the studio. The key window ends with the studio.
on_display() {
  local run=$1 status=0 keys
  python3 "$here/key_window.py" "$run/focus" "$run/keys.log" &
  keys=$!
  if ! wait_for 60 test -s "$run/focus"; then
    kill "$keys" 2>/dev/null
    echo "the key window never got the focus"
    return 1
  fi
  "$brindle" --smoke-test "$run/report.json" --smoke-interactions || status=$?
  kill "$keys" 2>/dev/null
  wait "$keys" 2>/dev/null || true
  return "$status"
}
export -f on_display wait_for
export brindle here

passed=0
for language in fr en; do
  run="$work/$language"
  mkdir -p "$run" "$HOME"
  : >"$run/calls.log"
  : >"$run/keys.log"
  python3 "$here/webhook_receiver.py" "$run/receiver.port" "$run/calls.log" &
  receiver=$!
  wait_for 60 test -s "$run/receiver.port" || fail "the webhook receiver did not start"
  hook="http://127.0.0.1:$(cat "$run/receiver.port")/road"
  # The road's values, where the page's self-test reads them.
  python3 "$here/seed_storage.py" "$run/report.json" "brindle.language=$language" \
    "brindle.smoke-interactions={\"webhook_url\": \"$hook\", \"key\": \"$KEY\"}"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf '{"ws_url": "ws://127.0.0.1:%s"}' "$port" >"$run/report.profile/settings.json"

  status=0
  timeout 400 "$here/../../tools/with-display.sh" bash -c 'on_display "$1"' _ "$run" >"$run/out.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "brindle exited with $status"
  [ -f "$run/report.json" ] || fail "no report written"
  wait_for 30 no_leftovers || fail "processes left behind: $(run_processes "$run/report.profile")"
  kill "$receiver" 2>/dev/null
  wait "$receiver" 2>/dev/null || true
  receiver=""

  python3 - "$run" "$language" "$KEY" "$hook" "ws://127.0.0.1:$port" <<'PY' || fail "checks"
import json, sys

run, language, key, hook, relay = sys.argv[1:]
report = json.load(open(f"{run}/report.json", encoding="utf-8"))
problems = []

def check(condition, text):
    if not condition:
        problems.append(text)

check(report.get("page") == "interactions", f"page {report.get('page')!r}")
check(report.get("language") == language, f"language {report.get('language')!r}")
road = report.get("studio_interactions")
if not isinstance(road, dict) or "error" in road:
    problems.append(f"interactions road: {road}")
    road = {}
else:
    row = road.get("row", {})
    check(row.get("match") == "Rose" and row.get("key") == key, f"saved row {row}")
    check(row.get("webhook", {}).get("url") == hook and row["webhook"].get("enabled") is True, f"saved webhook {row.get('webhook')}")
    check(road.get("save_state") == "saved", f"save state {road.get('save_state')!r}")
    check(road.get("endpoint") == relay, f"rehearsal played at {road.get('endpoint')}, not at the engine's {relay}")
    check(road.get("ignored_gifts", 0) >= 3, f"gifts while switched off: {road.get('ignored_gifts')}")
    check(road.get("webhook_calls_logged") == 2, f"webhook calls in the journal: {road.get('webhook_calls_logged')}")

keys = open(f"{run}/keys.log", encoding="utf-8").read().split()
check(keys == [key, key], f"keys received {keys}")
calls = [json.loads(line) for line in open(f"{run}/calls.log", encoding="utf-8") if line.strip()]
check(len(calls) == 2, f"{len(calls)} webhook calls")
for call in calls:
    body = call.get("body", {})
    # The two triggers are the only calls: a gift of the rehearsal would
    # come with its viewer and test false.
    check(call.get("path") == "/road" and body.get("test") is True and body.get("event") == "NewGift"
          and body.get("profile") == "Road" and "user" not in body, f"webhook call {call}")

if problems:
    print("\n".join(problems))
    sys.exit(1)
PY
  passed=$((passed + 1))
done
echo "interactions road: $passed passed, 0 failed"
