#!/usr/bin/env bash
# Screenshots of the voice chat page in the real studio, for a person to look
# at: system voices for French (none on this machine) and for English, a local
# voice installed with its variants, the local voice library with a download
# held half-way by the loopback voice host, and the allowed-viewers list editor
# showing its error; in both themes and both languages. Each state is one
# studio run, left open (--smoke-hold) while its window is captured.
# Not a test: it checks nothing but that the studio got there.
#
# usage: tests/e2e/tts_screenshots.sh <path to brindle> [output folder]
#        (default folder /tmp/brindle-tts-shots)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

wait_for() {
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# Captures the screen area $2 into $1 once two captures in a row are the same.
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

# Inside the X server of one state: start the studio, wait for the state's
# report, capture the main window, then close the studio.
capture() {
  local brindle=$1 report=$2 out=$3 name=$4 pid found window area status=0
  "$brindle" --smoke-test "$report" --smoke-hold --smoke-tts >"${report%.json}.log" 2>&1 &
  pid=$!
  if wait_for 120 test -f "$report"; then
    grep -q '"error"' "$report" && echo "warning ($name): $(cat "$report")" >&2
    if found=$(python3 "$here/studio_windows.py" find main); then
      read -r window area <<<"$found"
      python3 "$here/studio_windows.py" raise "$window"
      settled_capture "$out/tts-$name.png" "$area"
      echo "$out/tts-$name.png"
    else
      echo "no main window ($name)" >&2
      status=1
    fi
  else
    echo "no report from the studio ($name)" >&2
    status=1
  fi
  kill -TERM "$pid" 2>/dev/null || true
  ( sleep 60; kill -KILL "$pid" 2>/dev/null ) &
  local watchdog=$!
  wait "$pid" || true
  kill "$watchdog" 2>/dev/null || true
  return "$status"
}

if [ "${1:-}" = "--inside" ]; then
  shift
  capture "$@"
  exit
fi

brindle="$(realpath "${1:?usage: tts_screenshots.sh <path to brindle> [output folder]}")"
out="${2:-/tmp/brindle-tts-shots}"
mkdir -p "$out"
work=$(mktemp -d)
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME
# No sound device here: see voice_chat.sh.
export GST_PLUGIN_FEATURE_RANK=pulsesink:NONE

for screen in system-fr system-en local library list; do
  rm -f "$work/host.port"
  hold=()
  [ "$screen" = library ] && hold=(--hold)
  python3 "$here/voice_host.py" "$work/host.port" "${hold[@]}" &
  host_pid=$!
  wait_for 30 test -s "$work/host.port"
  export VEY_VOICE_HOST="http://127.0.0.1:$(cat "$work/host.port")/voices/"
  for theme in dark light; do
    for language in fr en; do
      name="$screen-$theme-$language"
      mkdir -p "$work/$name"
      report="$work/$name/report.json"
      python3 "$here/seed_storage.py" "$report" "brindle.theme=$theme" "brindle.language=$language" "brindle.voice-screen=$screen"
      "$here/../../tools/with-display.sh" -s "-screen 0 1280x900x24" "$0" --inside "$brindle" "$report" "$out" "$name" || true
    done
  done
  kill "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
done
