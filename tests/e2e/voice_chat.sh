#!/usr/bin/env bash
# Voice chat through the real studio under Xvfb: its engine, pointed at a
# loopback voice host, downloads a local voice pack the page asks for; the
# rehearsal server plays chat on the engine's feed address, which the engine
# (in its live-feed test mode) takes as the streamer's live; the page reads
# the chat aloud with the local voice, one message at a time with the others
# queued, and falls silent when the live ends. Checked through the self-test
# report, played once per studio language.
set -euo pipefail
brindle="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
server="$(dirname "$brindle")/resources/server"
work=$(mktemp -d)
export HOME="$work/home"
unset XDG_DATA_HOME
# No sound device here. Without PulseAudio's sink GStreamer's automatic sink
# falls back at once to a silent one, which still plays each sound in real
# time to its end; trying to reach a sound server that is not there now and
# then left the webview's media pipeline stuck.
export GST_PLUGIN_FEATURE_RANK=pulsesink:NONE

host_pid="" sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($language): $*"
  cat "$run/out.log" 2>/dev/null | tail -50 || true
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

python3 "$here/voice_host.py" "$work/host.port" &
host_pid=$!
wait_for 30 test -s "$work/host.port" || { echo "FAIL: the voice host did not start"; exit 1; }
export VEY_VOICE_HOST="http://127.0.0.1:$(cat "$work/host.port")/voices/"

passed=0
for language in fr en; do
  run="$work/$language"
  mkdir -p "$run" "$HOME"
  python3 "$here/seed_storage.py" "$run/report.json" "brindle.language=$language" "brindle.smoke-road=voice"
  port=$(free_port)
  printf '{"ws_url": "ws://127.0.0.1:%s"}' "$port" >"$run/report.profile/settings.json"

  # The rehearsal server, driven as the studio drives it: request lines in,
  # state and reply lines out. It plays chat only, five messages a second.
  mkfifo "$run/sim.in"
  "$server" --simulation <"$run/sim.in" >"$run/sim.out" 2>"$run/sim.err" &
  sim_pid=$!
  exec 7>"$run/sim.in"
  printf '{"id":1,"data":{"action":"start","endpoint":"ws://127.0.0.1:%s","rates":{"likes":0,"messages":5,"follows":0}}}\n' "$port" >&7
  wait_for 30 grep -q '"kind":"reply"' "$run/sim.out" || fail "the rehearsal server did not answer: $(cat "$run/sim.out" "$run/sim.err")"
  grep '"kind":"reply"' "$run/sim.out" | grep -q '"ok":true' || fail "the rehearsal server refused to start: $(cat "$run/sim.out")"

  status=0
  timeout 500 "$here/../../tools/with-display.sh" "$brindle" --smoke-test "$run/report.json" --smoke-tts --smoke-live-feed \
    >"$run/out.log" 2>&1 || status=$?
  exec 7>&-
  wait "$sim_pid" || true
  sim_pid=""
  [ "$status" = 0 ] || fail "brindle exited with $status"
  [ -f "$run/report.json" ] || fail "no report written"

  python3 - "$run/report.json" "$language" <<'PY' || fail "report checks"
import json, sys

report = json.load(open(sys.argv[1], encoding="utf-8"))
problems = []
check = lambda condition, text: condition or problems.append(text)

check(report.get("page") == "tts-chat", f"page {report.get('page')}")
check(report.get("language") == sys.argv[2], f"language {report.get('language')}")
road = report.get("voice_road")
if not isinstance(road, dict) or "error" in road:
    problems.append(f"voice road: {road}")
else:
    check(road.get("voice_installed") is True, "the voice was not installed")
    check(0 <= road.get("progress_seen", -1) <= 100, f"no download progress shown: {road.get('progress_seen')}")
    check(road.get("chat_events", 0) >= 3, f"chat events {road.get('chat_events')}")
    check(road.get("speaking_seen") is True, "the page never showed speaking")
    queued = road.get("queued_seen", [])
    check(len(queued) >= 2 and max(queued) >= 1, f"the queue never moved: {queued}")
    check(road.get("ended", 0) >= 3, f"sounds played to their end: {road.get('ended')}")
    check(all(d > 0.3 for d in road.get("durations", [])), f"sound durations {road.get('durations')}")
    check(road.get("alert") == "", f"the page showed an alert: {road.get('alert')}")
if problems:
    print("\n".join(problems))
    sys.exit(1)
PY
  passed=$((passed + 1))
done
echo "voice chat: $passed passed, 0 failed"
