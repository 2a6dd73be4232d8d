#!/usr/bin/env bash
# The interactions overlay end to end, under Xvfb: the real studio with its
# engine, and a local overlay server started as `make run` starts it (with the
# engine's publish key). The studio's road links a project to a profile of two
# gift actions and sees two blocks in the tone colours with the gifts'
# pictures; it exports the PNG through the shell (the self-test writes it
# beside the report, without a dialog), publishes the project and changes a
# block. Debian's Chromium, standing in for the broadcasting tool, opens the
# protected link and must show each published picture byte for byte. Here
# the PNG's size and a few of its pixels are checked against the catalogue's
# gift colours and the tones.
#
# usage: gifts_road.sh <path to brindle>
set -euo pipefail
brindle="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
build="$(dirname "$(dirname "$brindle")")"
work=$(mktemp -d)
export HOME="$work/home"
unset XDG_DATA_HOME
mkdir -p "$HOME"
# Signed out, the studio publishes for its self-test streamer.
STREAMER=gifts_smoke
run="$work/fr"

# shellcheck source=road_processes.sh
. "$here/road_processes.sh"

trap overlay_road_cleanup EXIT
fail() { overlay_road_fail "$@"; }

mkdir -p "$run/report.profile"

start_road_overlay_server

scenario='{"gifts": ["Rose", "TikTok"], "labels": ["+50", "-10"], "changed_text": "+50 route ouverte"}'
python3 "$here/seed_storage.py" "$run/report.json" "brindle.language=fr" "brindle.smoke-gifts-road=$scenario"

export -f road_on_display
export brindle here

status=0
# The interactions overlay's own switch makes the export write beside the report.
timeout 1200 "$here/../../tools/with-display.sh" bash -c 'road_on_display "$@"' _ "$run" "$here/gifts_road_browser.mjs" "$overlay_port" "$spki" \
  -- --smoke-gifts-road --smoke-gifts-overlay >"$run/display.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the road ended with $status"
[ -f "$run/report.json" ] || fail "no report written"
wait_for 30 no_leftovers || fail "processes left behind: $(run_processes "$run/report.profile")"

python3 - "$run/report.json" "$run/browser.json" "$run/report.png" "$here/../../programs/engine/data/gifts.tsv" <<'PY' || fail "checks"
import json, struct, sys, zlib

report = json.load(open(sys.argv[1], encoding="utf-8"))
browser = json.load(open(sys.argv[2], encoding="utf-8"))
png_path, gift_list = sys.argv[3], sys.argv[4]
problems = []

def decode_png(path):
    """Width, height and RGBA rows of an 8-bit, non-interlaced RGB or RGBA PNG."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(f"unexpected PNG form {header}")
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1: line[i] = (line[i] + a) & 255
            elif kind == 2: line[i] = (line[i] + b) & 255
            elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line if channels == 4 else bytearray(b for k in range(width) for b in (*line[k * 3:k * 3 + 3], 255)))
        previous = line
    return width, height, rows

def pixel(rows, x, y):
    return tuple(rows[y][x * 4:x * 4 + 4])

def near(colour, want, slack):
    return all(abs(a - b) <= slack for a, b in zip(colour, want))

def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))

colours = {}
for line in open(gift_list, encoding="utf-8"):
    if line.startswith("#") or not line.strip():
        continue
    _, name, _, colour = line.rstrip("\n").split("\t")
    colours[name] = hex_rgb(colour)

road = report.get("gifts_road")
if report.get("page") != "gifts-road":
    problems.append(f"page {report.get('page')!r}")
if not isinstance(road, dict) or "error" in road:
    problems.append(f"road in the studio: {road}")
if not browser.get("ok"):
    problems.append(f"browser side: {browser.get('error')}")
if not problems:
    exported = road["exported"]
    if png_path not in exported["notice"]:
        problems.append(f"export notice {exported['notice']!r} does not name {png_path}")
    width, height, rows = decode_png(png_path)
    if (width, height) != (exported["width"], exported["height"]):
        problems.append(f"PNG {width} × {height}, project {exported['width']} × {exported['height']}")
    if exported["transparent"] and pixel(rows, 0, 0)[3] != 0:
        problems.append(f"corner {pixel(rows, 0, 0)} of a transparent export")
    # Each block's gift picture, in the catalogue's colour of its gift.
    for sample, gift in zip(exported["samples"], ["Rose", "TikTok"]):
        found = pixel(rows, sample["x"], sample["y"])
        if not near(found, (*colours[gift], 255), 24):
            problems.append(f"{gift} picture at ({sample['x']}, {sample['y']}): {found}, expected {colours[gift]}")
    # Each block's text in its tone colour.
    for tone in ["#6dff00", "#ff2828"]:
        want = (*hex_rgb(tone), 255)
        count = sum(1 for row in rows for x in range(0, len(row), 4) if near(tuple(row[x:x + 4]), want, 8))
        if count < 50:
            problems.append(f"only {count} pixels of the tone {tone}")
    if road["changed"]["sha256"] == road["first"]["sha256"]:
        problems.append("the changed block did not change the published picture")
if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"gifts road: published {road['first']['sha256'][:12]}…, then {road['changed']['sha256'][:12]}… "
      f"seen {browser['checks']['changed']['seen_after_ms']} ms after the studio's turn")
PY
echo "gifts road: passed"
