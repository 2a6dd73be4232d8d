#!/usr/bin/env bash
# The viewer tools of the real studio under Xvfb, with the real engine and a
# real points server on loopback holding the server's test viewers. Run with
# "--smoke-viewers", the studio opens the points tool and the merge tool from
# the viewers page; each plays its road through its own controls and reports.
#
# First run: a credit of 50 points raises the test viewer's balance from 120 to
# 170; merging the viewer's two accounts keeps the second one's attributes and
# the first one's name, and the engine's copy of the backup lands in the backup
# folder with both accounts exactly as they were.
# Second run, on fresh server data: the server kills itself right after it
# commits the credit, before answering. The tool shows the pending credit; this
# script starts the server again on the same port and data; the tool resumes
# the credit, which the server answers as a duplicate: the balance is raised
# once, to 170, as the server itself then says. The first run is in French,
# the second in English.
#
# usage: viewers_road.sh <path to brindle> <path to points-server>
set -euo pipefail
brindle="$(realpath "${1:?usage: viewers_road.sh <brindle> <points-server>}")"
server="$(realpath "${2:?usage: viewers_road.sh <brindle> <points-server>}")"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
export HOME="$work/home"
unset XDG_DATA_HOME
mkdir -p "$HOME"

STREAMER=korrin
# A key of this run only; the server keeps its digest.
KEY="e2e-$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')"
server_pid=""
watcher_pid=""

# shellcheck source=road_processes.sh
. "$here/road_processes.sh"

cleanup() {
  local pid
  [ -n "$watcher_pid" ] && kill "$watcher_pid" 2>/dev/null || true
  for pid in $(run_processes "$work/"); do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($name): $*"
  for log in "$run"/out.log "$run"/server*.log; do
    [ -f "$log" ] && { echo "== $log"; cat "$log"; }
  done
  [ -f "$run/report.json" ] && cat "$run/report.json"
  exit 1
}

listening() { grep -q '^listening ' "$1" 2>/dev/null; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# Starts the points server on the run's port and data; a port still held by
# the previous process's connections is tried again.
start_server() {
  local log=$1
  shift
  for _ in $(seq 1 100); do
    "$server" serve --data-dir "$run/points" --listen "127.0.0.1:$port" "$@" >"$log" 2>&1 &
    server_pid=$!
    if wait_for 30 listening "$log"; then return 0; fi
    kill -9 "$server_pid" 2>/dev/null || true
    sleep 0.2
  done
  return 1
}

balance_on_server() {
  curl -sf -H "Authorization: Bearer $KEY" \
    "http://127.0.0.1:$port/v1/streamers/$STREAMER/accounts?prefix=lina_dessine" |
    python3 -c 'import json, sys; print(next(a["counters"]["points_balance"] for a in json.load(sys.stdin)["accounts"] if a["viewer_username"] == "lina_dessine"))'
}

passed=0
for name in applied lost-reply; do
  run="$work/$name"
  mkdir -p "$run/report.profile"
  "$server" add-streamer --data-dir "$run/points" --streamer "$STREAMER" --key "$KEY" >/dev/null
  "$server" seed-test-data --data-dir "$run/points" --streamer "$STREAMER"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

  if [ "$name" = lost-reply ]; then
    start_server "$run/server-1.log" --test-crash-after-commit credit || fail "the points server did not start"
    # Once the server has died after its commit, it comes back on the same
    # port and data, as an operator would restart it.
    (
      first=$server_pid
      while kill -0 "$first" 2>/dev/null; do sleep 0.1; done
      start_server "$run/server-2.log"
      wait
    ) &
    watcher_pid=$!
  else
    start_server "$run/server-1.log" || fail "the points server did not start"
  fi

  # One run in each studio language.
  language=$([ "$name" = applied ] && echo fr || echo en)
  python3 "$here/seed_storage.py" "$run/report.json" "brindle.language=$language" "brindle.smoke-road=viewers"
  # The engine's settings: points sent to this run's server, with its key.
  python3 - "$run/report.profile" "$port" "$STREAMER" "$KEY" <<'PY'
import json, os, sys
profile, port, streamer, key = sys.argv[1:]
with open(os.path.join(profile, "settings.json"), "w", encoding="utf-8") as out:
    json.dump({"use_api": True, "api_url": f"http://127.0.0.1:{port}", "username": streamer}, out)
with open(os.path.join(profile, "points-api.json"), "w", encoding="utf-8") as out:
    json.dump({"keys": {streamer: key}}, out)
PY

  status=0
  timeout 800 "$here/../../tools/with-display.sh" "$brindle" --smoke-test "$run/report.json" --smoke-viewers \
    >"$run/out.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "brindle exited with $status"
  [ -f "$run/report.json" ] || fail "no report written"

  python3 - "$run/report.json" "$name" "$run/report.profile" "$language" <<'PY' || fail "report checks"
import json, os, sys

report = json.load(open(sys.argv[1], encoding="utf-8"))
name, profile, language = sys.argv[2], os.path.realpath(sys.argv[3]), sys.argv[4]
problems = []

def check(condition, text):
    if not condition:
        problems.append(text)

def part(key):
    value = report.get(key)
    if not isinstance(value, dict):
        problems.append(f"{key} missing")
        return {}
    if "error" in value:
        problems.append(f"{key} failed: {value['error']}")
        return {}
    return value

check(report.get("page") == "viewers", f"page {report.get('page')!r}")
check(report.get("language") == language, f"language {report.get('language')!r}")
points = part("viewers_points")
if points:
    check(points.get("streamer") == "korrin", f"streamer {points.get('streamer')!r}")
    check(points.get("balance_before") == "120", f"balance before {points.get('balance_before')!r}")
    check(points.get("amount") == "50", f"amount {points.get('amount')!r}")
    check(points.get("balance_after") == "170", f"balance after {points.get('balance_after')!r}")
    check(points.get("balance_searched") == "170", f"balance found again {points.get('balance_searched')!r}")
    lost = name == "lost-reply"
    check(points.get("pending_seen") is lost, f"pending credit shown: {points.get('pending_seen')}")
    check(points.get("duplicate") is lost, f"duplicate: {points.get('duplicate')}")
    if lost:
        check(points.get("resume_attempts", 0) >= 1, "the pending credit was never resumed")
        verified = {"fr": "sans double crédit", "en": "without a double credit"}[language]
        check(verified in points.get("notice", ""), f"notice {points.get('notice')!r}")

merge = part("viewers_merge")
if merge:
    check(merge.get("username") == "lina_dessine", f"final name {merge.get('username')!r}")
    check(merge.get("duplicate") is False, "first merge answered as a duplicate")
    check(merge.get("totals") == merge.get("plan_totals"), f"totals {merge.get('totals')} vs preview {merge.get('plan_totals')}")
    path = merge.get("backup_path", "")
    folder = os.path.join(profile, "viewer-merges")
    check(os.path.realpath(path).startswith(folder + os.sep), f"backup copy {path!r} is not in {folder}")
    try:
        backup = json.load(open(path, encoding="utf-8"))
    except (OSError, ValueError) as error:
        problems.append(f"backup copy unreadable: {error}")
        backup = {}
    kept = {a["id"]: a for a in backup.get("accounts", []) if isinstance(a, dict) and "id" in a}
    for account in merge.get("plan_accounts", []):
        saved = kept.get(account["id"])
        if not saved:
            problems.append(f"account {account['id']} missing from the backup")
            continue
        check(saved.get("viewer_username") == account["viewer_username"], f"backup name of {account['id']}")
        check(saved.get("counters") == account["counters"], f"backup counters of {account['id']}: {saved.get('counters')}")
        check(saved.get("attributes") == account["attributes"], f"backup attributes of {account['id']}")

if problems:
    print("\n".join(problems))
    sys.exit(1)
PY

  # The server's own word: 120 + 50 credited once, + 30 from the merged
  # second account (a credit applied twice would leave 250).
  wait_for 30 listening "$run/server-$([ "$name" = lost-reply ] && echo 2 || echo 1).log" || fail "the points server is not back"
  balance=$(balance_on_server) || fail "the points server did not answer"
  [ "$balance" = 200 ] || fail "balance on the server $balance, not 200"
  wait_for 30 test -z "$(run_processes "$run/report.profile")" || fail "engine left behind"

  [ -n "$watcher_pid" ] && { kill "$watcher_pid" 2>/dev/null || true; watcher_pid=""; }
  for pid in $(run_processes "$run/points"); do kill -9 "$pid" 2>/dev/null || true; done
  passed=$((passed + 1))
done
echo "viewers road: $passed passed, 0 failed"
