#!/usr/bin/env bash
# The live road of the real studio under Xvfb, everything outside it played
# on loopback: TikTok's API and the streamer's browser (live_road_fakes.py),
# the maker's points server (the real program, holding the client secret and
# pointed at the fake TikTok), a webhook receiver, and the live's feed, which
# the engine takes as the streamer's live in its live-feed test mode (the
# TikTok relay itself cannot be pointed at a fake: its client library speaks
# only to TikTok's own servers).
#
# The studio signs in from the account page: its link opens in the run's
# default browser, the code comes back to the engine's callback, the points
# server exchanges it with the secret and the account page shows the verified
# account. Then the live page connects: the three services show connected,
# the duration runs, a gift sets off the profile's webhook; the live stops.
# Afterwards the engine's statistics hold the live, and the points server
# holds the viewers of its interactions. No token and no secret is written
# anywhere but the token store.
#
# usage: live_road.sh <path to brindle> <path to points-server>
set -euo pipefail
brindle="$(realpath "${1:?usage: live_road.sh <brindle> <points-server>}")"
server="$(realpath "${2:?usage: live_road.sh <brindle> <points-server>}")"
engine="$(dirname "$brindle")/binaries/vey-engine"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=road_processes.sh
. "$here/road_processes.sh"
work=$(mktemp -d)
export HOME="$work/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME DBUS_SESSION_BUS_ADDRESS
run="$work/run"
mkdir -p "$HOME" "$run/report.profile"

STREAMER=korrin
CLIENT_KEY=brindle-desktop
KEY="e2e-$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')"
fakes_pid="" hook_pid="" points_pid=""

cleanup() {
  local pid
  for pid in $fakes_pid $hook_pid $points_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $(run_processes "$work/"); do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for log in "$run"/out.log "$run"/points.log "$run"/fakes.log "$run"/tiktok.log "$run"/calls.log; do
    [ -f "$log" ] && { echo "== $log"; tail -80 "$log"; }
  done
  [ -f "$run/report.json" ] && cat "$run/report.json"
  exit 1
}
listening() { grep -q '^listening ' "$1" 2>/dev/null; }

# The run's default browser only writes down the address it is given; the
# fakes play the rest.
cat >"$work/browser.sh" <<SH
#!/bin/sh
printf '%s' "\$1" > "$run/browser.url.tmp" && mv "$run/browser.url.tmp" "$run/browser.url"
SH
chmod +x "$work/browser.sh"
mkdir -p "$HOME/.local/share/applications" "$HOME/.config"
cat >"$HOME/.local/share/applications/road-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Road browser
Exec=$work/browser.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
DESKTOP
cat >"$HOME/.config/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/https=road-browser.desktop
x-scheme-handler/http=road-browser.desktop
LIST

umask 077
od -An -N24 -tx1 /dev/urandom | tr -d ' \n' >"$work/client-secret"
python3 "$here/live_road_fakes.py" "$run" "$CLIENT_KEY" "$work/client-secret" >"$run/fakes.log" 2>&1 &
fakes_pid=$!
wait_for 60 test -s "$run/tiktok.port" || fail "the fakes did not start"
wait_for 60 test -s "$run/feed.port" || fail "the feed did not start"
python3 "$here/webhook_receiver.py" "$run/receiver.port" "$run/calls.log" &
hook_pid=$!
wait_for 60 test -s "$run/receiver.port" || fail "the webhook receiver did not start"

"$server" add-streamer --data-dir "$run/points" --streamer "$STREAMER" --key "$KEY" >/dev/null
port=$(free_port)
"$server" serve --data-dir "$run/points" --listen "127.0.0.1:$port" \
  --tiktok-client-key "$CLIENT_KEY" --tiktok-secret-file "$work/client-secret" \
  --tiktok-api "http://127.0.0.1:$(cat "$run/tiktok.port")" >"$run/points.log" 2>&1 &
points_pid=$!
wait_for 60 listening "$run/points.log" || fail "the points server did not start"

python3 "$here/seed_storage.py" "$run/report.json" "brindle.language=fr" "brindle.smoke-road=live"
python3 - "$run/report.profile" "$port" "$(cat "$run/feed.port")" "$STREAMER" "$KEY" \
  "http://127.0.0.1:$(cat "$run/receiver.port")/gift" <<'PY'
import json, os, sys
profile, port, feed, streamer, key, hook = sys.argv[1:]
def write(name, value):
    with open(os.path.join(profile, name), "w", encoding="utf-8") as out:
        json.dump(value, out, ensure_ascii=False)
write("settings.json", {"use_api": True, "api_url": f"http://127.0.0.1:{port}", "auto_connect": False,
                        "ws_url": f"ws://127.0.0.1:{feed}"})
write("points-api.json", {"keys": {streamer: key}})
row = {"type": "NewGift", "match": "", "likesEvery": "", "key": "", "hold": 0, "sound": "", "volume": 1,
       "webhook": {"url": hook, "name": "Merci cadeau", "enabled": True, "minCoins": 0}}
write("interactions.json", {"enabled": True, "selected": "Live", "profiles": [{"name": "Live", "rows": [row]}]})
PY

status=0
timeout 800 "$here/../../tools/with-display.sh" "$brindle" --smoke-test "$run/report.json" --smoke-live-feed \
  >"$run/out.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "brindle exited with $status"
[ -f "$run/report.json" ] || fail "no report written"
wait_for 60 test -z "$(run_processes "$run/report.profile")" || fail "engine left behind"

# The engine's own word on the live it recorded, asked of it alone afterwards.
python3 - "$here" "$engine" "$run/report.profile" "$run/statistics.json" <<'PY' || fail "the engine's statistics"
import json, os, sys
sys.path.insert(0, sys.argv[1])
from record_lives import Engine, around_now
engine = Engine(sys.argv[2], sys.argv[3])
try:
    answer = engine.request("statistics", around_now())
finally:
    engine.close()
json.dump(answer, open(sys.argv[4], "w", encoding="utf-8"))
totals = answer.get("totals", {})
if answer.get("source") != "real" or totals.get("lives") != 1 or not totals.get("gifts") or not totals.get("messages"):
    sys.exit(f"the live is not in the statistics: {json.dumps(answer)[:2000]}")
PY

python3 - "$run" "$port" "$STREAMER" "$KEY" "$work/client-secret" <<'PY' || fail "report checks"
import json, os, sys, urllib.request

run, port, streamer, key, secret_file = sys.argv[1:]
report = json.load(open(os.path.join(run, "report.json"), encoding="utf-8"))
problems = []
check = lambda condition, text: condition or problems.append(text)

road = report.get("live_road")
if not isinstance(road, dict) or "error" in road:
    problems.append(f"live road: {road}")
    road = {}
account = road.get("account", {})
check(account.get("heading") == "Korrin en live", f"account heading {account.get('heading')!r}")
check(account.get("handle") == "@korrin", f"account handle {account.get('handle')!r}")
check(account.get("badge") == "Autorisé", f"account badge {account.get('badge')!r}")
check(road.get("connect_label") == "Connexion", f"connect button {road.get('connect_label')!r}")
check(road.get("user_field") == "korrin", f"user name field {road.get('user_field')!r}")
check(road.get("live_heading") == "Live de @korrin", f"live heading {road.get('live_heading')!r}")
check(road.get("services") == {"tiktok": "connected", "websocket": "connected", "api": "connected"},
      f"services {road.get('services')}")
first, later = (road.get("duration") or ["", ""])[:2]
check(first != later and later.count(":") >= 1, f"duration {road.get('duration')}")
check("Merci cadeau" in (road.get("webhook_line") or ""), f"webhook line {road.get('webhook_line')!r}")

# The fakes: TikTok saw the secret on every call that needs it, the browser
# was sent back to the studio, which took the code.
tiktok = [json.loads(line) for line in open(os.path.join(run, "tiktok.log"), encoding="utf-8")]
posts = [t for t in tiktok if "client_ok" in t]
check(any(t.get("grant_type") == "authorization_code" for t in posts), f"no code exchange: {tiktok}")
check(all(t["client_ok"] for t in posts), f"a call without the secret: {posts}")
browser = [t for t in tiktok if "browser" in t]
check(len(browser) == 1 and browser[0]["browser"] == "www.tiktok.com" and browser[0]["callback"] == 200,
      f"browser {browser}")

# The webhook of the gift row ran with the gift.
calls = [json.loads(line) for line in open(os.path.join(run, "calls.log"), encoding="utf-8")]
check(any(c.get("body", {}).get("event") == "NewGift" and c["body"].get("gift", {}).get("name") == "Rose"
          for c in calls), f"webhook calls {calls[:3]}")

# The points server holds the viewers of the live's interactions.
request = urllib.request.Request(f"http://127.0.0.1:{port}/v1/streamers/{streamer}/accounts?prefix=",
                                 headers={"Authorization": f"Bearer {key}"})
accounts = json.load(urllib.request.urlopen(request, timeout=30))["accounts"]
names = {a["viewer_username"]: a for a in accounts}
check("sam" in names and int(names["sam"]["counters"]["coins_count"]) >= 1, f"points server accounts {sorted(names)}")
check("lea_live" in names and int(names["lea_live"]["counters"]["comments_count"]) >= 1, "chat not on the points server")

# Tokens and the secret: only in the token store.
secret = open(secret_file, encoding="utf-8").read().strip()
profile = os.path.join(run, "report.profile")
tokens_path = os.path.join(profile, "tiktok-tokens.json")
check(os.path.exists(tokens_path) and (os.stat(tokens_path).st_mode & 0o777) == 0o600, "token file missing or not private")
tokens = json.load(open(tokens_path, encoding="utf-8")) if os.path.exists(tokens_path) else {}
needles = [secret] + [tokens[k] for k in ("access_token", "refresh_token") if tokens.get(k)]
for folder, _, files in os.walk(profile):
    for name in files:
        path = os.path.join(folder, name)
        if path == tokens_path:
            continue
        data = open(path, "rb").read()
        for needle in needles:
            check(needle.encode() not in data, f"a token or the secret in {path}")
for name in ("out.log", "points.log", "report.json"):
    data = open(os.path.join(run, name), "rb").read()
    for needle in needles:
        check(needle.encode() not in data, f"a token or the secret in {name}")

if problems:
    print("\n".join(problems))
    sys.exit(1)
PY
echo "live road: 1 passed, 0 failed"
