#!/usr/bin/env bash
# Screenshots of the statistics views of the real studio, for a person to look
# at, at the main window's default size (1240 × 860):
# - the statistics page in dark and light, French and English, with recorded
#   lives (made by the engine from a scripted feed, as in the statistics test)
#   and with none, as the statistics self-test leaves it;
# - the live page's monthly carousel, beside each page with lives;
# - the updates panel on the settings page, with a release "available" from a
#   loopback feed and "downloading" it (the feed holds the package half-way).
# Not a test: it checks nothing but that the studio got there.
#
# usage: tests/e2e/statistics_screenshots.sh <path to brindle> [output folder] [parts]
#        (default folder /tmp/brindle-studio-shots; parts "statistics updates")
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
windows() { python3 "$here/studio_windows.py" "$@"; }

wait_for() {
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# Captures the screen area $2 into $1 once two captures in a row are the same,
# i.e. the window has painted.
settled_capture() {
  local file=$1 area=$2 scratch
  scratch=$(mktemp -d)
  for _ in $(seq 1 100); do
    import -window root -crop "$area" +repage "ppm:$scratch/now.ppm"
    if [ -f "$scratch/before.ppm" ] && cmp -s "$scratch/before.ppm" "$scratch/now.ppm"; then break; fi
    mv "$scratch/now.ppm" "$scratch/before.ppm"
    sleep 0.3
  done
  import -window root -crop "$area" +repage "png:$file"
  rm -rf "$scratch"
}

# Asks the studio to close and waits for it; ends it after two minutes.
stop_studio() {
  local pid=$1 watchdog status=0
  kill -TERM "$pid" 2>/dev/null || true
  ( sleep 120; kill -KILL "$pid" 2>/dev/null ) &
  watchdog=$!
  wait "$pid" || status=$?
  kill "$watchdog" 2>/dev/null || true
  return "$status"
}

# The main window's place on the screen: "<id> <area>", and x and y of its corner.
main_window() {
  local found
  found=$(windows find main) || return 1
  read -r window area <<<"$found"
  x=${area#*+}
  y=${x#*+}
  x=${x%+*}
}

# Sidebar entries at the default size, as y offsets from the window's top.
NAV_X=80
NAV_LIVE=134
NAV_SETTINGS=366

# Inside the X server of one run: the statistics self-test on the prepared
# folder, then the statistics page and, with lives, the carousel.
capture_statistics() {
  local brindle=$1 report=$2 out=$3 name=$4 lives=$5 pid window area x y
  "$brindle" --smoke-test "$report" --smoke-statistics --smoke-hold >"${report%.json}.log" 2>&1 &
  pid=$!
  if ! wait_for 400 test -f "$report"; then
    echo "no report from the studio ($name)" >&2
    stop_studio "$pid" || true
    return 1
  fi
  grep -q '"error"' "$report" && echo "warning ($name): $(cat "$report")" >&2
  main_window
  windows raise "$window"
  settled_capture "$out/statistics-$name.png" "$area"
  echo "$out/statistics-$name.png"
  if [ "$lives" = yes ]; then
    # Further down: the chart and the history.
    windows scroll $((x + 700)) $((y + 500)) 6
    settled_capture "$out/statistics-chart-$name.png" "$area"
    echo "$out/statistics-chart-$name.png"
    windows scroll $((x + 700)) $((y + 500)) 15
    settled_capture "$out/statistics-history-$name.png" "$area"
    echo "$out/statistics-history-$name.png"
    # The first live of the history, in minute detail.
    windows click $((x + 330)) $((y + 664))
    sleep 2
    windows scroll $((x + 700)) $((y + 500)) -30
    windows scroll $((x + 700)) $((y + 500)) 6
    settled_capture "$out/statistics-live-$name.png" "$area"
    echo "$out/statistics-live-$name.png"
    windows click $((x + NAV_X)) $((y + NAV_LIVE))
    windows scroll $((x + 700)) $((y + 500)) 15
    settled_capture "$out/carousel-$name.png" "$area"
    echo "$out/carousel-$name.png"
  fi
  stop_studio "$pid"
}

# Inside the X server of the updates run: the studio's own road plays (page
# "live"), then the settings page, a check, and a download the feed holds.
capture_updates() {
  local brindle=$1 report=$2 out=$3 name=$4 feed=$5 pid window area x y
  "$brindle" --smoke-test "$report" --smoke-updates --smoke-hold >"${report%.json}.log" 2>&1 &
  pid=$!
  if ! wait_for 400 test -f "$report"; then
    echo "no report from the studio ($name)" >&2
    stop_studio "$pid" || true
    return 1
  fi
  main_window
  windows raise "$window"
  windows click $((x + NAV_X)) $((y + NAV_SETTINGS))
  sleep 1
  windows click $((x + UPDATE_CHECK_X)) $((y + UPDATE_CHECK_Y))
  wait_for 60 grep -q '^/app/updates/' "$feed/requests.log" || echo "warning ($name): the feed was not asked" >&2
  settled_capture "$out/updates-available-$name.png" "$area"
  echo "$out/updates-available-$name.png"
  # The primary button's place follows the length of the panel's texts.
  case "$name" in
    *-en) windows click $((x + 886)) $((y + 220)) ;;
    *) windows click $((x + 802)) $((y + 230)) ;;
  esac
  wait_for 60 test -f "$feed/holding" || echo "warning ($name): the download did not start" >&2
  settled_capture "$out/updates-downloading-$name.png" "$area"
  echo "$out/updates-downloading-$name.png"
  touch "$feed/release"
  stop_studio "$pid"
}

# Where the panel's check button sits on the settings page at the default size.
UPDATE_CHECK_X=1060
UPDATE_CHECK_Y=200

if [ "${1:-}" = "--inside" ]; then
  shift
  kind=$1
  shift
  "capture_$kind" "$@"
  exit
fi

brindle="$(realpath "${1:?usage: statistics_screenshots.sh <path to brindle> [output folder]}")"
engine="$(dirname "$brindle")/binaries/vey-engine"
out="${2:-/tmp/brindle-studio-shots}"
parts="${3:-statistics updates}"
mkdir -p "$out"
work=$(mktemp -d)
feed_pid=""
trap '[ -n "$feed_pid" ] && kill "$feed_pid" 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Lives of a few minutes, so that one live's minutes make curves: recorded
# once by the engine, then copied into each run's folder.
if [[ " $parts " = *" statistics "* ]]; then
  python3 "$here/record_lives.py" "$engine" "$work/recorded" "$work/recorded.json" 2 35
fi

# Each combination in its own X server, four at a time.
pids=()
for lives in $([[ " $parts " = *" statistics "* ]] && echo yes no); do
  for theme in dark light; do
    for language in fr en; do
      name="$theme-$language-$([ "$lives" = yes ] && echo lives || echo empty)"
      report="$work/$name/report.json"
      mkdir -p "$work/$name"
      python3 "$here/seed_storage.py" "$report" "brindle.theme=$theme" "brindle.language=$language" "brindle.smoke-road=statistics"
      profile="${report%.json}.profile"
      [ "$lives" = yes ] && cp -a "$work/recorded/." "$profile/"
      mkdir -p "$profile"
      printf '{"ws_url": "ws://127.0.0.1:%s"}' "$(free_port)" >"$profile/settings.json.new"
      if [ -f "$profile/settings.json" ]; then
        python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); s["ws_url"] = json.load(open(sys.argv[2]))["ws_url"]; json.dump(s, open(sys.argv[1], "w"))' \
          "$profile/settings.json" "$profile/settings.json.new"
        rm "$profile/settings.json.new"
      else
        mv "$profile/settings.json.new" "$profile/settings.json"
      fi
      "$here/../../tools/with-display.sh" -s "-screen 0 1280x900x24" "$0" --inside statistics "$brindle" "$report" "$out" "$name" "$lives" &
      pids+=($!)
      if [ ${#pids[@]} -ge 4 ]; then
        wait "${pids[@]}" || true
        pids=()
      fi
    done
  done
done
[ ${#pids[@]} -gt 0 ] && { wait "${pids[@]}" || true; }

# The updates panel, in French and English (dark, the default theme).
for language in $([[ " $parts " = *" updates "* ]] && echo fr en); do
  name="dark-$language"
  report="$work/updates-$name/report.json"
  feed="$work/updates-$name/feed"
  mkdir -p "$feed"
  python3 "$here/seed_storage.py" "$report" "brindle.language=$language"
  python3 "$here/update_feed.py" "$feed" "${report%.json}.update.json" "$feed/release" &
  feed_pid=$!
  wait_for 60 test -f "${report%.json}.update.json"
  mkdir -p "${report%.json}.profile"
  printf '{"ws_url": "ws://127.0.0.1:%s"}' "$(free_port)" >"${report%.json}.profile/settings.json"
  "$here/../../tools/with-display.sh" -s "-screen 0 1280x900x24" "$0" --inside updates "$brindle" "$report" "$out" "$name" "$feed" || true
  kill "$feed_pid" 2>/dev/null || true
  feed_pid=""
done
