#!/usr/bin/env bash
# Screenshots of the real studio, for a person to look at: the main window at
# its default size (1240 × 860) and at its minimum (900 × 660), in both themes
# and both languages, and the journal and simulation windows beside each, as
# the self-test's studio road leaves them (live page shown, journal reopened on
# the engine's log, a rehearsal played and stopped), and at the default size
# the settings page with its language list open. The engine's log starts with
# a few chat lines carrying emoji, so the journal shows whether they draw.
# Not a test: it checks nothing but that the studio got there.
#
# usage: tests/e2e/screenshots.sh <path to brindle> [output folder]
#        (default folder /tmp/brindle-studio-shots)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# Captures the screen area $2 into $1 once two captures in a row are the same,
# i.e. the window has painted after being raised.
settled_capture() {
  local file=$1 area=$2 scratch
  scratch=$(mktemp -d)
  for _ in $(seq 1 100); do
    import -window root -crop "$area" +repage "ppm:$scratch/now.ppm"
    if [ -f "$scratch/before.ppm" ] && cmp -s "$scratch/before.ppm" "$scratch/now.ppm"; then break; fi
    mv "$scratch/now.ppm" "$scratch/before.ppm"
    sleep 0.2
  done
  import -window root -crop "$area" +repage "png:$file"
  rm -rf "$scratch"
}

# Inside the X server of one combination: start the studio, wait for the road's
# report, capture each window, then let the studio close in order.
capture() {
  local brindle=$1 report=$2 out=$3 name=$4 size=$5 pid role found window area status=0
  local switches=(--smoke-test "$report" --smoke-hold)
  [ "$size" = small ] && switches+=(--smoke-small)
  "$brindle" "${switches[@]}" >"${report%.json}.log" 2>&1 &
  pid=$!
  if ! wait_for 300 test -f "$report"; then
    echo "no report from the studio ($name)" >&2
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" || true
    return 1
  fi
  python3 - "$report" "$name" <<'PY'
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
for part in ("studio_live", "studio_journal", "studio_simulation"):
    value = report.get(part)
    if not isinstance(value, dict) or "error" in value:
        print(f"warning ({sys.argv[2]}): {part} = {value}", file=sys.stderr)
PY
  for role in main journal simulation; do
    if ! found=$(python3 "$here/studio_windows.py" find "$role"); then
      echo "no $role window ($name)" >&2
      status=1
      continue
    fi
    read -r window area <<<"$found"
    python3 "$here/studio_windows.py" raise "$window"
    settled_capture "$out/$role-$name.png" "$area"
    echo "$out/$role-$name.png ($area)"
  done
  # At the default size, the settings page and its language list opened, to see
  # the native list in the theme. The points are where the sidebar's "settings"
  # entry and the language select sit in that layout.
  if [ "$size" = default ] && found=$(python3 "$here/studio_windows.py" find main); then
    read -r window area <<<"$found"
    local x=${area#*+} y
    y=${x#*+}
    x=${x%+*}
    python3 "$here/studio_windows.py" raise "$window"
    python3 "$here/studio_windows.py" click $((x + 80)) $((y + 366))
    settled_capture "$out/settings-$name.png" "$area"
    python3 "$here/studio_windows.py" click $((x + 470)) $((y + 528))
    settled_capture "$out/settings-list-$name.png" "$area"
    echo "$out/settings-$name.png $out/settings-list-$name.png"
    # A click beside the list closes it before the studio is asked to close.
    python3 "$here/studio_windows.py" click $((x + 700)) $((y + 780))
  fi
  stop_studio "$pid" || status=$?
  return "$status"
}

# Asks the studio to close and waits for it; a watchdog asks again after a
# minute (a request can be lost while a native list holds the pointer) and
# ends it after two.
stop_studio() {
  local pid=$1 watchdog status=0
  kill -TERM "$pid" 2>/dev/null || true
  (
    sleep 60
    echo "the studio did not close on the first request" >&2
    kill -TERM "$pid" 2>/dev/null || exit 0
    sleep 60
    kill -KILL "$pid" 2>/dev/null
  ) &
  watchdog=$!
  wait "$pid" || status=$?
  kill "$watchdog" 2>/dev/null || true
  return "$status"
}

if [ "${1:-}" = "--inside" ]; then
  shift
  capture "$@"
  exit
fi

brindle="$(realpath "${1:?usage: screenshots.sh <path to brindle> [output folder]}")"
out="${2:-/tmp/brindle-studio-shots}"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME

# The engine's session log as it keeps it in its config folder (in self-test
# mode, the report's .profile folder): chat lines a live could bring.
seed_log() {
  mkdir -p "$1"
  cat >"$1/session-log.json" <<'JSON'
{"next_id": 4, "entries": [
  {"id": 1, "time": "2026-12-17T19:02:11Z", "text": "Message de @lea_live : Bravo pour le live 🎉🔥"},
  {"id": 2, "time": "2026-12-17T19:02:14Z", "text": "Cadeau de @noah.roux : Rose 🌹 × 5"},
  {"id": 3, "time": "2026-12-17T19:02:20Z", "text": "Message de @chloe_b : ❤️😂👏 trop drôle"}
]}
JSON
}

for size in default small; do
  for theme in dark light; do
    for language in fr en; do
      name="$theme-$language-$size"
      mkdir -p "$work/$name"
      report="$work/$name/report.json"
      python3 "$here/seed_storage.py" "$report" "brindle.theme=$theme" "brindle.language=$language" "brindle.smoke-road=shell"
      seed_log "${report%.json}.profile"
      "$here/../../tools/with-display.sh" -s "-screen 0 1280x900x24" "$0" --inside "$brindle" "$report" "$out" "$name" "$size"
    done
  done
done
