#!/usr/bin/env bash
# The real studio under Xvfb with its real engine and rehearsal server beside
# it: the live page shows the engine's snapshot, the journal window shows the
# engine's log, closes without disturbing the studio and comes back with its
# history, the simulation window plays a rehearsal whose counters move and
# stops it; the engine events that window tries to forge never reach the main
# window. The studio then closes in order with exit status 0 and leaves no
# engine or server process behind. Played once per studio language.
set -euo pipefail
brindle="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
export HOME="$work/home"
unset XDG_DATA_HOME

# shellcheck source=road_processes.sh
. "$here/road_processes.sh"

cleanup() {
  local pid
  # Only this run's own processes, should a failed run have left any.
  for pid in $(run_processes "$work/"); do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($language): $*"
  cat "$run/out.log" 2>/dev/null || true
  [ -f "$run/report.json" ] && cat "$run/report.json"
  exit 1
}

no_leftovers() { [ -z "$(run_processes "$run/report.profile")" ]; }

passed=0
for language in fr en; do
  run="$work/$language"
  mkdir -p "$run" "$HOME"
  # The shell and studio roads, in place of the live page's plain report.
  python3 "$here/seed_storage.py" "$run/report.json" "brindle.language=$language" "brindle.smoke-road=shell"
  # The rehearsal server listens at the engine's relay address: a port of this
  # run's own, so that runs side by side (or a studio in use) do not collide.
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf '{"ws_url": "ws://127.0.0.1:%s"}' "$port" >"$run/report.profile/settings.json"

  status=0
  timeout 400 "$here/../../tools/with-display.sh" "$brindle" --smoke-test "$run/report.json" --smoke-small >"$run/out.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "brindle exited with $status"
  [ -f "$run/report.json" ] || fail "no report written"
  wait_for 30 no_leftovers || fail "processes left behind: $(run_processes "$run/report.profile")"
  # The engine's files were all written before it answered "shutdown", which
  # the studio follows at once by ending it: no write may have been cut short.
  cut_short=$(find "$run/report.profile" -maxdepth 1 -name '*.tmp')
  [ -z "$cut_short" ] || fail "unfinished files in the engine's folder: $cut_short"

  python3 - "$run/report.json" "$language" "ws://127.0.0.1:$port" <<'PY' || fail "report checks"
import json, sys

report = json.load(open(sys.argv[1], encoding="utf-8"))
language, relay = sys.argv[2], sys.argv[3]
problems = []

def check(condition, text):
    if not condition:
        problems.append(text)

def part(name):
    value = report.get(name)
    if not isinstance(value, dict):
        problems.append(f"{name} missing")
        return {}
    if "error" in value:
        problems.append(f"{name} failed: {value['error']}")
        return {}
    return value

# The shell road is still there.
check(report.get("label") == "main", "label")
check(report.get("page") == "live", "page")
check(report.get("language") == language, f"language {report.get('language')}")
check(report.get("event_received") is True, "event_received")
check(report.get("unknown_command_refused") is True, "unknown_command_refused")
check(report.get("foreign_frame") == "absent/blocked/refused", "foreign_frame")

STATUS_LABELS = {
    "fr": {"idle": "En veille", "connecting": "Connexion", "waiting": "En attente",
           "connected": "Connecté", "error": "Échec", "disabled": "Désactivée"},
    "en": {"idle": "Idle", "connecting": "Connect", "waiting": "Waiting",
           "connected": "Connected", "error": "Failed", "disabled": "Disabled"},
}
LOADING = {"fr": "Préparation…", "en": "Preparing…"}

live = part("studio_live")
if live:
    engine_states = live.get("engine_states", {})
    services = live.get("services", {})
    for service in ("tiktok", "websocket", "api"):
        state, shown = engine_states.get(service), services.get(service)
        if not isinstance(state, dict) or not isinstance(shown, dict):
            problems.append(f"service {service} missing")
            continue
        check(shown.get("status") == STATUS_LABELS[language].get(state.get("status")),
              f"{service} badge {shown.get('status')!r} for engine status {state.get('status')!r}")
        check(shown.get("text"), f"{service} shows no text")
    # Past "loading": the page has taken the engine's first snapshot.
    check(live.get("main_button") not in ("", LOADING[language]), f"main button {live.get('main_button')!r}")
    check(isinstance(live.get("generation"), int) and live["generation"] >= 1, "snapshot generation")

journal = part("studio_journal")
if journal:
    check(journal.get("log_lines", 0) > 0, "the journal showed no log line")
    check(journal.get("engine_started_shown") is True, "the engine's start line is not in the journal")
    check(journal.get("native_rejections") == 7, f"journal refusals {journal.get('native_rejections')}")
    check(journal.get("sidebar") is False, "sidebar in the journal window")
    check(journal.get("heading") == {"fr": "Journal de session", "en": "Session log"}[language],
          f"journal heading {journal.get('heading')!r}")
    check(journal.get("open_count") == 1, "journal window count while open")
    after = journal.get("after_close", {})
    check(after == {"engine_closing": False, "engine_running": True, "journal_count": 0, "main_alive": True},
          f"after closing the journal: {after}")
    check(journal.get("history_lines", 0) > 0 and journal.get("reopened_lines", 0) >= journal["history_lines"],
          "the reopened journal lost the history")

simulation = part("studio_simulation")
if simulation:
    window = simulation.get("window", {})
    check(window.get("rates") == {"likes": 20, "messages": 5, "follows": 2}, f"rates {window.get('rates')}")
    check(window.get("endpoint") == relay, f"rehearsal played at {window.get('endpoint')}, not at the engine's {relay}")
    counts = window.get("counts", {})
    check(counts.get("likes", 0) >= 10 and counts.get("messages", 0) >= 2 and counts.get("follows", 0) >= 1,
          f"counts {counts}")
    shown = window.get("shown_counts", [])
    check(len(shown) == 3 and all(count > 0 for count in shown), f"counters shown {shown}")
    check(window.get("stopped") is True, "the rehearsal did not stop")
    check(simulation.get("notice_shown") is True, "the main window never showed the simulation notice")
    check(simulation.get("reserved_events", 0) > 0, "no reserved state reached the main window")
    check(window.get("forged_engine_events") == "refused/refused",
          f"the simulation window's forged engine events: {window.get('forged_engine_events')}")
    check(simulation.get("forged_engine_events_in_main") == 0,
          f"forged engine events reached the main window: {simulation.get('forged_engine_events_in_main')}")

if problems:
    print("\n".join(problems))
    sys.exit(1)
PY
  passed=$((passed + 1))
done
echo "studio road: $passed passed, 0 failed"
