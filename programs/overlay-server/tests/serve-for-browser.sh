#!/usr/bin/env bash
# Starts the hosted overlay server for browser tests: a throw-away
# certificate for the overlay host, an empty data folder and an admin socket,
# serving the built overlay pages (dist/).
#
#   serve-for-browser.sh [--port N] [--pages DIR] [--work DIR]
#       Runs the server in the foreground until SIGTERM (or Ctrl-C in a
#       terminal; a shell's background job ignores SIGINT), then stops it and
#       removes the work folder (unless --work was given). Its first stdout line is
#       "overlay-server: listening on https://127.0.0.1:PORT" (PORT is the
#       real one when --port 0 asks for a free port), the second names the
#       admin socket. A line "overlay-test: {...}" on stderr gives, as JSON,
#       the work folder, admin socket, certificate and its SPKI hash.
#
#   serve-for-browser.sh admin SOCKET METHOD PATH [BODY]
#       One admin request (BODY is JSON text, or @file for raw bytes), e.g.
#         admin $SOCK POST /tokens '{"streamer":"alice","overlay":"follow-alerts","token":"ovl_..."}'
#         admin $SOCK PUT  /config '{"streamer":"alice","overlay":"follow-alerts","body":{"settings":{}}}'
#         admin $SOCK POST /follows '{"streamer":"alice","viewer":{"viewer_username":"new_fan"}}'
#         admin $SOCK PUT  '/pictures?streamer=alice&id=<32 hex>' @picture.png
#
# Chromium reaches the server under the real overlay host with
#   --host-resolver-rules="MAP overlays.korrin.fr 127.0.0.1:PORT"
# and accepts the test certificate with
#   --ignore-certificate-errors-spki-list=<spki>   (or --ignore-certificate-errors)
#
# Environment: OVERLAY_SERVER (the binary), OVERLAY_HOST (the certificate's
# host name, default overlays.korrin.fr).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"

if [[ "${1:-}" == "admin" ]]; then
  [[ $# -ge 4 ]] || { echo "usage: $0 admin SOCKET METHOD PATH [BODY]" >&2; exit 2; }
  socket="$2" method="$3" path="$4" body="${5:-}"
  args=(--silent --show-error --unix-socket "$socket" -X "$method" -w '\n')
  if [[ "$body" == @* ]]; then
    args+=(--data-binary "$body" -H 'Content-Type: application/octet-stream')
  elif [[ -n "$body" ]]; then
    args+=(--data-binary "$body" -H 'Content-Type: application/json')
  fi
  exec curl "${args[@]}" "http://admin$path"
fi

port=8443
pages="$repo/dist"
work=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --port) port="$2"; shift 2 ;;
    --pages) pages="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

binary="${OVERLAY_SERVER:-}"
if [[ -z "$binary" ]]; then
  for candidate in "$repo/build-ovl/out/overlay-server" "$repo/build/out/overlay-server"; do
    if [[ -x "$candidate" ]]; then binary="$candidate"; break; fi
  done
fi
[[ -n "$binary" && -x "$binary" ]] || { echo "overlay-server binary not found; set OVERLAY_SERVER" >&2; exit 1; }

host="${OVERLAY_HOST:-overlays.korrin.fr}"
own_work=0
if [[ -z "$work" ]]; then
  work="$(mktemp -d /tmp/overlay-browser-XXXXXX)"
  own_work=1
fi
mkdir -p "$work"
chmod 700 "$work"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=$host" -addext "subjectAltName=DNS:$host,DNS:localhost,IP:127.0.0.1" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
spki="$(openssl x509 -in "$work/cert.pem" -pubkey -noout | openssl pkey -pubin -outform der |
  openssl dgst -sha256 -binary | base64)"

# The admin socket lives in a short folder of its own, whatever --work names:
# a Unix socket's path holds at most 107 bytes.
sockets="$(mktemp -d /tmp/overlay-admin-XXXXXX)"
socket="$sockets/admin.sock"

printf 'overlay-test: {"work":"%s","admin_socket":"%s","cert":"%s","spki":"%s","host":"%s"}\n' \
  "$work" "$socket" "$work/cert.pem" "$spki" "$host" >&2

"$binary" --listen "127.0.0.1:$port" --cert "$work/cert.pem" --key "$work/key.pem" \
  --pages "$pages" --data "$work/data" --admin-socket "$socket" &
server=$!

stop() {
  trap - EXIT INT TERM
  kill -TERM "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$sockets"
  if [[ $own_work -eq 1 ]]; then rm -rf "$work"; fi
}
trap stop EXIT INT TERM
wait "$server"
