#!/usr/bin/env bash
# Statistics end to end: the engine alone records two lives from a scripted
# feed it takes as the streamer's real live (its test-only live switch), in the
# folder the studio's engine then uses. The real studio under Xvfb, with its
# real engine and rehearsal server, shows those lives on its statistics page
# (history entries, a chart of points, one live in minute detail); a rehearsal
# played meanwhile moves the engine's counters but none of the statistics; and
# the live page's monthly carousel, once its window covers the rehearsal,
# shows the recorded figures of this month.
# Played in French; the figures are read as numbers, not as text.
set -euo pipefail
brindle="$(realpath "$1")"
engine="$(dirname "$brindle")/binaries/vey-engine"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
export HOME="$work/home"
unset XDG_DATA_HOME
run="$work/run"
mkdir -p "$run" "$HOME"

# Processes of this run: its engines get the run's folder on their command
# line, its rehearsal server in its environment. A process may end while its
# files are read: that is not an error.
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
  for pid in $(run_processes "$work/"); do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  cat "$run/out.log" 2>/dev/null || true
  [ -f "$run/report.json" ] && cat "$run/report.json"
  exit 1
}

wait_for() {
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
no_leftovers() { [ -z "$(run_processes "$run/report.profile")" ]; }

# 1. The engine records the lives in the studio's engine folder.
timeout 300 python3 "$here/record_lives.py" "$engine" "$run/report.profile" "$run/recorded.json" 2 ||
  fail "the engine did not record the lives"

# 2. The studio on that folder. Its rehearsal server listens at the engine's
# relay address: a free port of this run's own.
python3 "$here/seed_storage.py" "$run/report.json" "brindle.language=fr" "brindle.smoke-road=statistics"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 - "$run/report.profile/settings.json" "ws://127.0.0.1:$port" <<'PY'
import json, sys
path, relay = sys.argv[1], sys.argv[2]
settings = json.load(open(path, encoding="utf-8"))
settings["ws_url"] = relay
json.dump(settings, open(path, "w", encoding="utf-8"))
PY

status=0
timeout 600 "$here/../../tools/with-display.sh" "$brindle" --smoke-test "$run/report.json" --smoke-statistics \
  >"$run/out.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "brindle exited with $status"
[ -f "$run/report.json" ] || fail "no report written"
wait_for 30 no_leftovers || fail "processes left behind: $(run_processes "$run/report.profile")"

python3 - "$run/report.json" "$run/recorded.json" <<'PY' || fail "report checks"
import json, re, sys

report = json.load(open(sys.argv[1], encoding="utf-8"))
recorded = json.load(open(sys.argv[2], encoding="utf-8"))
stored = recorded["answer"]
problems = []

def check(condition, text):
    if not condition:
        problems.append(text)

def number(text):
    digits = re.sub(r"\D", "", text or "")
    return int(digits) if digits else None

check(report.get("page") == "statistics", f"page {report.get('page')}")
result = report.get("statistics")
if not isinstance(result, dict) or "error" in result:
    print(f"statistics scenario: {result}")
    sys.exit(1)

ids = sorted(session["id"] for session in stored["sessions"])
totals = stored["totals"]

# The page lists the engine's lives and draws their points.
before, after = result["before"], result["after"]
check(sorted(before["history"]) == ids, f"history {before['history']}, stored {ids}")
check(before["point_count"] and before["point_count"] > 0, f"chart points {before['point_count']}")
check(before["drawn_series"] >= 1, f"no curve drawn: {before['drawn_series']}")
check(not before["empty_history"], "the empty history shows beside the lives")
for series in ("messages", "follows", "joins", "coins", "likes", "gifts", "shares", "viewers"):
    check(number(before["totals"].get(series)) == totals[series],
          f"{series} shows {before['totals'].get(series)!r}, stored {totals[series]}")

# One live in detail: its minutes, cumulative.
live = result["live"] or {}
check(live.get("id") in ids, f"live detail {live.get('id')}")
check((live.get("point_count") or 0) > 0, f"live detail points {live.get('point_count')}")
check(live.get("cumulative") is True, "the live detail is not cumulative")
check(live.get("heading") == "@creator", f"live heading {live.get('heading')!r}")

# The rehearsal reached the engine, and left the statistics as they were.
rehearsal = result["rehearsal"]
metrics = rehearsal["engine_metrics"]
check(metrics["likes"] > 0 and metrics["comments"] > 0 and metrics["follows"] > 0, f"engine metrics {metrics}")
check(after["totals"] == before["totals"], f"totals after the rehearsal {after['totals']}, before {before['totals']}")
check(sorted(after["history"]) == ids, f"history after the rehearsal {after['history']}")
check(after["summary"] == before["summary"], f"summary {after['summary']!r}, before {before['summary']!r}")

# The carousel, its window past the rehearsal: this month's recorded figures.
monthly = result["monthly"]
values = monthly["values"]
expected = {
    "coins": totals["coins"], "peak": totals["viewers"], "follows": totals["follows"], "likes": totals["likes"],
    "messages": totals["messages"], "duration": totals["seconds"], "lives": totals["lives"],
    "shares": totals["shares"], "average": int(totals["seconds"] / totals["lives"] + 0.5),  # rounded as the page does
}
check(monthly["current_end"] >= rehearsal["stopped_at"], f"carousel window {monthly['current_end']}")
for metric, value in expected.items():
    check(values.get(metric) == value, f"carousel {metric} {values.get(metric)}, stored {value}")
for metric in ("coins", "peak", "follows", "likes", "messages", "lives", "shares"):
    check((values.get(metric) or 0) > 0, f"carousel {metric} is zero")
check(monthly["shown"].get("lives") == "2", f"carousel lives shown as {monthly['shown'].get('lives')!r}")

if problems:
    print("\n".join(problems))
    sys.exit(1)
PY
echo "studio statistics: passed"
