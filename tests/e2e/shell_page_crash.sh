#!/usr/bin/env bash
# A window whose page process dies comes back: the studio says so on its
# output and loads the page again, which reaches the shell and the engine as
# before: the account page's self-test plays again and passes.
set -euo pipefail
brindle="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'kill -9 $xvfb_pid 2>/dev/null || true; pkill -9 -f -- "$work/run/report" 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME" "$work/run"
unset XDG_DATA_HOME

fail() { echo "FAIL: $*"; cat "$work/out.log" 2>/dev/null || true; exit 1; }

# shellcheck source=road_processes.sh
. "$here/road_processes.sh"
studio_pid() { studio_of "$brindle" "$work/run/report.json"; }
page_processes() { ps -o pid=,args= --ppid "$1" 2>/dev/null | awk '/WebKitWebProcess/ { print $1 }'; }
# The report's failed checks, one per line (none: empty).
failed_checks() {
  python3 - "$work/run/report.json" <<'PY'
import json, sys
def failures(value, path="report"):
    if isinstance(value, dict):
        if isinstance(value.get("error"), str):
            yield f"{path}: {value['error']}"
        for key, member in value.items():
            if key != "error":
                yield from failures(member, f"{path}.{key}")
    elif isinstance(value, list):
        for index, member in enumerate(value):
            yield from failures(member, f"{path}[{index}]")
print("\n".join(failures(json.load(open(sys.argv[1])))))
PY
}
reloaded() { grep -q "crashed; loading the page again" "$work/out.log"; }

"$here/../../tools/with-display.sh" "$brindle" --smoke-test "$work/run/report.json" --smoke-small --smoke-account --smoke-hold >"$work/out.log" 2>&1 &
xvfb_pid=$!
wait_for 300 test -f "$work/run/report.json" || { "$here/../../tools/stuck-report.sh" "$xvfb_pid"; fail "no report written"; }
first=$(failed_checks) || fail "first report unreadable"
[ -z "$first" ] || fail "first run: $first"
pid=$(studio_pid) || fail "studio process not found"
rm "$work/run/report.json"

# Every window's page process, so the main window's is among them.
victims=$(page_processes "$pid")
[ -n "$victims" ] || fail "no page process under the studio"
# shellcheck disable=SC2086 # one pid per word
kill -9 $victims
wait_for 120 reloaded || fail "no word of the page process's end"
wait_for 600 test -f "$work/run/report.json" || { "$here/../../tools/stuck-report.sh" "$xvfb_pid"; fail "the reloaded page wrote no report"; }
second=$(failed_checks) || fail "second report unreadable"
[ -z "$second" ] || fail "after the reload: $second"
kill -0 "$pid" 2>/dev/null || fail "the studio ended"
echo "page crash: 1 passed, 0 failed"
