#!/usr/bin/env bash
# The overlay road end to end, under Xvfb: the real studio with its engine and
# rehearsal server, and a local overlay server started as `make run` starts it
# (with the engine's publish key). In the likes-goals editor the self-test sets
# the goal and the gauge's colours through the page's controls and issues the
# protected link; Debian's Chromium, standing in for the broadcasting tool,
# opens it under the overlay host and shows the new goal and colours; an edit
# then travels to the open page (its latency is printed); the rehearsal's
# likes move the gauge; the revoked link stops the page. The follow-alerts
# window does the same with its text and colour, and a follow of the
# rehearsal shows on the live page until its link is revoked.
#
# usage: overlay_road.sh <path to brindle>
set -euo pipefail
brindle="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
build="$(dirname "$(dirname "$brindle")")"
work=$(mktemp -d)
export HOME="$work/home"
unset XDG_DATA_HOME
mkdir -p "$HOME"
STREAMER=road_streamer
language=fr
run="$work/$language"

# shellcheck source=road_processes.sh
. "$here/road_processes.sh"

trap overlay_road_cleanup EXIT
fail() { overlay_road_fail "$@"; }

mkdir -p "$run/report.profile"

start_road_overlay_server

scenario='{"goal": 400, "next_goal": 300, "color": "#12ab34", "end_color": "#3456cd",
  "after": "merci pour le follow, route ouverte", "text_color": "#ffd23f", "likes_rate": 20, "follows_rate": 1}'
scenario=$(tr -d '\n' <<<"$scenario")
python3 "$here/seed_storage.py" "$run/report.json" "brindle.language=$language" "brindle.smoke-overlay-road=$scenario"
relay_port=$(free_port)
printf '{"ws_url": "ws://127.0.0.1:%s", "username": "%s"}' "$relay_port" "$STREAMER" >"$run/report.profile/settings.json"
# The overlays are the signed-in account's.
printf '{"status": "connected", "account": {"username": "%s", "display_name": "Road", "avatar_url": ""}}' "$STREAMER" \
  >"$run/report.profile/auth.json"

# On the run's own display: the browser's side reads the studio's console
# lines from its output and answers with key presses on its windows.
export -f road_on_display
export brindle here

status=0
timeout 1500 "$here/../../tools/with-display.sh" bash -c 'road_on_display "$@"' _ "$run" "$here/overlay_road_browser.mjs" "$overlay_port" "$spki" "$scenario" \
  -- --smoke-overlay-road >"$run/display.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the road ended with $status"
[ -f "$run/report.json" ] || fail "no report written"
wait_for 30 no_leftovers || fail "processes left behind: $(run_processes "$run/report.profile")"

python3 - "$run/report.json" "$run/browser.json" "$language" <<'PY' || fail "checks"
import json, sys

report = json.load(open(sys.argv[1], encoding="utf-8"))
browser = json.load(open(sys.argv[2], encoding="utf-8"))
problems = []
if report.get("page") != "overlay-road":
    problems.append(f"page {report.get('page')!r}")
if report.get("language") != sys.argv[3]:
    problems.append(f"language {report.get('language')!r}")
road = report.get("overlay_road")
if not isinstance(road, dict) or "error" in road:
    problems.append(f"overlay road in the studio: {road}")
if not browser.get("ok"):
    problems.append(f"browser side: {browser.get('error')}")
if problems:
    print("\n".join(problems))
    sys.exit(1)
latency = browser["latency"]
print(f"publish-to-page latency: {latency['edit_to_page_ms']} ms from the edit, {latency['save_to_page_ms']} ms from the saved status")
PY
echo "overlay road: passed"
