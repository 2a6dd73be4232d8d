#!/usr/bin/env bash
# A stretch of live chat read aloud by the real studio under Xvfb, with a fresh
# profile's voice settings (French, the system's voices: the webview's are
# English only, so the built-in French voice reads) and the points link on: the
# rehearsal server plays two chat messages and fifty likes a second on the
# engine's feed address, which the engine (in its live-feed test mode) takes as
# the streamer's live and whose interactions it sends to a real points server
# on loopback. The engine's snapshots change all the while; the page must read
# on: no sound is cut and the queue is never emptied by a stop.
#
# usage: voice_live.sh <path to brindle> <path to points-server> [seconds]
set -euo pipefail
brindle="$(realpath "${1:?usage: voice_live.sh <brindle> <points-server> [seconds]}")"
points="$(realpath "${2:?usage: voice_live.sh <brindle> <points-server> [seconds]}")"
seconds=${3:-60}
here="$(cd "$(dirname "$0")" && pwd)"
server="$(dirname "$brindle")/resources/server"
work=$(mktemp -d)
export HOME="$work/home"
unset XDG_DATA_HOME
mkdir -p "$HOME"
# No sound device here (see voice_chat.sh).
export GST_PLUGIN_FEATURE_RANK=pulsesink:NONE
# No voice host: a loopback address nobody listens on. The built-in voices
# must do without one.
export VEY_VOICE_HOST="http://127.0.0.1:9/voices/"

STREAMER=korrin
KEY="e2e-$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')"
run="$work/run"
points_pid="" sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ -n "$points_pid" ] && kill "$points_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for log in "$run"/out.log "$run"/points.log "$run"/sim.err; do
    [ -f "$log" ] && { echo "== $log"; tail -50 "$log"; }
  done
  [ -f "$run/report.json" ] && cat "$run/report.json"
  exit 1
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
listening() { grep -q '^listening ' "$1" 2>/dev/null; }

mkdir -p "$run/report.profile"
"$points" add-streamer --data-dir "$run/points" --streamer "$STREAMER" --key "$KEY" >/dev/null
points_port=""
for _ in $(seq 1 20); do
  points_port=$(free_port)
  "$points" serve --data-dir "$run/points" --listen "127.0.0.1:$points_port" >"$run/points.log" 2>&1 &
  points_pid=$!
  wait_for 30 listening "$run/points.log" && break
  kill -9 "$points_pid" 2>/dev/null || true
  points_pid=""
done
[ -n "$points_pid" ] || fail "the points server did not start"

feed_port=$(free_port)
python3 "$here/seed_storage.py" "$run/report.json" "brindle.language=fr" "brindle.smoke-road=voice-live" \
  "brindle.voice-live-seconds=$seconds"
python3 - "$run/report.profile" "$points_port" "$feed_port" "$STREAMER" "$KEY" <<'PY'
import json, os, sys
profile, points_port, feed_port, streamer, key = sys.argv[1:]
with open(os.path.join(profile, "settings.json"), "w", encoding="utf-8") as out:
    json.dump({"use_api": True, "api_url": f"http://127.0.0.1:{points_port}", "username": streamer,
               "ws_url": f"ws://127.0.0.1:{feed_port}"}, out)
with open(os.path.join(profile, "points-api.json"), "w", encoding="utf-8") as out:
    json.dump({"keys": {streamer: key}}, out)
PY

# The rehearsal server, driven as the studio drives it.
mkfifo "$run/sim.in"
"$server" --simulation <"$run/sim.in" >"$run/sim.out" 2>"$run/sim.err" &
sim_pid=$!
exec 7>"$run/sim.in"
printf '{"id":1,"data":{"action":"start","endpoint":"ws://127.0.0.1:%s","rates":{"likes":50,"messages":2,"follows":0}}}\n' "$feed_port" >&7
wait_for 30 grep -q '"kind":"reply"' "$run/sim.out" || fail "the rehearsal server did not answer: $(cat "$run/sim.out" "$run/sim.err")"
grep '"kind":"reply"' "$run/sim.out" | grep -q '"ok":true' || fail "the rehearsal server refused to start: $(cat "$run/sim.out")"

status=0
timeout $((seconds + 500)) "$here/../../tools/with-display.sh" "$brindle" --smoke-test "$run/report.json" --smoke-tts --smoke-live-feed \
  >"$run/out.log" 2>&1 || status=$?
exec 7>&-
wait "$sim_pid" || true
sim_pid=""
[ "$status" = 0 ] || fail "brindle exited with $status"
[ -f "$run/report.json" ] || fail "no report written"

python3 - "$run/report.json" "$seconds" <<'PY' || fail "report checks"
import json, sys

report = json.load(open(sys.argv[1], encoding="utf-8"))
seconds = int(sys.argv[2])
problems = []
check = lambda condition, text: condition or problems.append(text)

road = report.get("voice_live")
if not isinstance(road, dict) or "error" in road:
    problems.append(f"voice live: {road}")
else:
    check(road.get("defaults") == {"engine": "system", "language": "fr-FR"}, f"settings {road.get('defaults')}")
    check(road.get("chat_events", 0) >= seconds, f"chat events {road.get('chat_events')}")
    # The points link keeps the engine's state moving: many snapshots, one connection.
    check(road.get("generations", 0) >= seconds // 4, f"snapshots of the live {road.get('generations')}")
    check(len(road.get("connections", [])) == 1, f"connections {road.get('connections')}")
    check(road.get("ended", 0) >= max(2, seconds // 20), f"messages read to their end {road.get('ended')}")
    check(road.get("started", 0) - road.get("ended", 0) <= 1, f"started {road.get('started')}, ended {road.get('ended')}")
    check(road.get("cut") == 0, f"messages cut {road.get('cut')}")
    check(road.get("stops") == [], f"queue emptied by stops {road.get('stops')}")
    check(road.get("alert") == "", f"the page showed an alert: {road.get('alert')}")
if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"voice live: {road.get('ended')} messages read to their end, {road.get('generations')} snapshots, none cut")
PY
