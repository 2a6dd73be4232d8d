#!/usr/bin/env bash
# The real studio under Xvfb: the page loads from the embedded assets, reaches
# complete_smoke through the bridge, the report is written in its exact form and
# the program exits 0; a second run sees the same local storage; the user's own
# data folder is never touched by a self-test run.
set -euo pipefail
brindle="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME

fail() { echo "FAIL: $*"; exit 1; }

run() {
  local status=0
  timeout 180 "$here/../../tools/with-display.sh" "$brindle" --smoke-test "$work/run/report.json" --smoke-small \
    >"$work/stdout.log" 2>"$work/stderr.log" || status=$?
  [ "$status" = 0 ] || { cat "$work/stdout.log" "$work/stderr.log"; fail "brindle exited with $status"; }
  [ -f "$work/run/report.json" ] || fail "no report written"
}

# The run ends with one line: the report's path and the verdict, "passed"
# exactly when no object anywhere in the report holds an "error".
check_end_line() {
  local verdict
  verdict=$(python3 -c '
import json, sys
def failed(value, where):
    if isinstance(value, dict):
        own = [where or "report"] if value.get("error") not in (None, False) else []
        return own + [f for k in sorted(value) if k != "error" for f in failed(value[k], f"{where}.{k}" if where else k)]
    if isinstance(value, list):
        return [f for i, v in enumerate(value) for f in failed(v, f"{where}[{i}]")]
    return []
found = failed(json.load(open(sys.argv[1], encoding="utf-8")), "")
print("Self-test failed (%s); report: %s" % (", ".join(found), sys.argv[1]) if found else "Self-test passed; report: " + sys.argv[1])
' "$work/run/report.json")
  [ "$(grep -c '^Self-test ' "$work/stdout.log")" = 1 ] || { cat "$work/stdout.log"; fail "expected one self-test line"; }
  grep -qxF -- "$verdict" "$work/stdout.log" || { cat "$work/stdout.log"; fail "end line is not: $verdict"; }
}

field() { python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))[sys.argv[2]]))' "$work/run/report.json" "$1"; }

mkdir -p "$work/run"
# The shell road (and the studio road after it), in place of the live page's plain report.
python3 "$here/seed_storage.py" "$work/run/report.json" "brindle.smoke-road=shell"
run
check_end_line
[ "$(field label)" = '"main"' ] || fail "label $(field label)"
case "$(field language)" in '"fr"'|'"en"') ;; *) fail "language $(field language)";; esac
[ "$(field page)" = '"live"' ] || fail "page $(field page)"
[ "$(field event_received)" = 'true' ] || fail "event not received"
[ "$(field unknown_command_refused)" = 'true' ] || fail "unknown command accepted"
[ "$(field foreign_frame)" = '"absent/blocked/refused"' ] || fail "foreign frame reached the bridge: $(field foreign_frame)"
[ "$(field previous_runs)" = '0' ] || fail "fresh profile expected, got $(field previous_runs)"
# The exact form: two-space indent, keys in byte order, no final line feed.
python3 - "$work/run/report.json" <<'PY'
import json, sys
raw = open(sys.argv[1], encoding="utf-8").read()
expected = json.dumps(json.loads(raw), indent=2, sort_keys=True, ensure_ascii=False)
if raw != expected:
    sys.exit("report bytes differ from the expected form")
PY
# What the page itself stored (its run count) is in the profile's local storage.
python3 - "$work/run/report.profile/webview/localstorage/brindle_localhost_0.localstorage" <<'PY' || fail "website data not under the report's profile folder"
import sqlite3, sys
row = sqlite3.connect(sys.argv[1]).execute("SELECT value FROM ItemTable WHERE key = 'brindle.smoke-runs'").fetchone()
sys.exit(0 if row and row[0].decode("utf-16-le") == "1" else 1)
PY

run
[ "$(field previous_runs)" = '1' ] || fail "local storage did not persist: $(field previous_runs)"
[ ! -e "$HOME/.local/share/fr.korrin.brindle" ] || fail "self-test touched the user's data folder"
echo "shell smoke: 1 passed, 0 failed"
