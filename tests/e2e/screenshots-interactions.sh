#!/usr/bin/env bash
# Screenshots of the real studio's interactions page, for a person to look at,
# in both themes and both languages at the default size: a custom profile of
# several rows with its key row open, the sound and webhook rows, the bulk
# editor, the import dialog for a game profile in its three modes (new, merge,
# update with its review) and a native row of the imported game profile.
# The page plays its screenshot tour (frontend/app/interactions-shots.ts): it
# names each state in the window title and waits for F8; this script captures
# the window, puts the next file to import beside the report, and presses F8.
# Not a test: it checks nothing but that the studio got there.
#
# usage: tests/e2e/screenshots-interactions.sh <path to brindle> [output folder]
#        (default folder /tmp/brindle-studio-shots)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$here/../../programs/engine/tests/fixtures/interactions"
STATES=(page-key editor-sound editor-webhook bulk import-new editor-native import-merge import-update)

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

main_shows() {
  local found window
  found=$(python3 "$here/studio_windows.py" find main) || return 1
  window=${found%% *}
  [ "$(python3 "$here/studio_windows.py" title "$window")" = "Brindle · $1" ]
}

# The custom profile the tour opens with, in our own export format.
custom_profile() {
  local report=$1 sounds="${1%.json}.sons"
  mkdir -p "$sounds"
  head -c 2048 /dev/zero >"$sounds/applause.ogg"
  cat >"$report" <<JSON
{"format": "brindle.interactions", "version": 1, "name": "Démo", "rows": [
 {"type": "NewGift", "match": "Rose", "likesEvery": "", "key": "j", "hold": 0.2, "sound": "", "volume": 1},
 {"type": "NewGift", "match": "Galaxy", "likesEvery": "", "key": "", "hold": 0, "sound": "$(basename "$sounds")/applause.ogg", "volume": 0.7},
 {"type": "NewFollow", "match": "", "likesEvery": "", "key": "", "hold": 0, "sound": "", "volume": 1,
  "webhook": {"url": "http://127.0.0.1:8832/action?id=1", "name": "Confettis", "enabled": true, "minCoins": 0}},
 {"type": "NewChat", "match": "bonjour", "likesEvery": "", "key": "space", "hold": 0.5, "sound": "", "volume": 0.8}
]}
JSON
}

# Inside the X server of one combination.
capture() {
  local brindle=$1 report=$2 out=$3 name=$4 pid state found window area status=0
  local import="${report%.json}.import.json"
  custom_profile "$import"
  "$brindle" --smoke-test "$report" --smoke-profile-import >"${report%.json}.log" 2>&1 &
  pid=$!
  for state in "${STATES[@]}"; do
    for _ in $(seq 1 3000); do
      main_shows "$state" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if ! main_shows "$state"; then
      echo "the tour never reached $state ($name)" >&2
      status=1
      break
    fi
    read -r window area <<<"$(python3 "$here/studio_windows.py" find main)"
    python3 "$here/studio_windows.py" raise "$window"
    settled_capture "$out/interactions-$state-$name.png" "$area"
    echo "$out/interactions-$state-$name.png"
    # The next import's file, before the page asks for it.
    case $state in
      bulk)
        cp "$fixtures/balloon-party.json" "$import"
        cp "$fixtures/balloon-party.complement.json" "$(dirname "$import")/" ;;
      editor-native) cp "$fixtures/balloon-party-v2.json" "$import" ;;
    esac
    python3 "$here/studio_windows.py" key "$window" F8
  done
  if [ "$status" != 0 ]; then
    kill -TERM "$pid" 2>/dev/null || true
  fi
  wait "$pid" || status=$?
  [ -f "$report" ] && cat "$report"
  return "$status"
}

if [ "${1:-}" = "--inside" ]; then
  shift
  capture "$@"
  exit
fi

brindle="$(realpath "${1:?usage: screenshots-interactions.sh <path to brindle> [output folder]}")"
out="${2:-/tmp/brindle-studio-shots}"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME

for theme in dark light; do
  for language in fr en; do
    name="$theme-$language"
    mkdir -p "$work/$name"
    report="$work/$name/report.json"
    python3 "$here/seed_storage.py" "$report" "brindle.theme=$theme" "brindle.language=$language" "brindle.smoke-shots=interactions"
    "$here/../../tools/with-display.sh" -s "-screen 0 1280x900x24" "$0" --inside "$brindle" "$report" "$out" "$name"
  done
done
