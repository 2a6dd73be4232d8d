#!/usr/bin/env bash
# `make run`'s overlay server: the hosted overlay server on this computer
# (loopback, HTTPS with a certificate made here for the overlay host), its
# data in the user's data folder, so the whole road from the engine to a
# broadcasting tool's page can be tried on one machine.
#
#   tools/overlay-server-local.sh BUILD start   # starts it unless one answers already
#   tools/overlay-server-local.sh BUILD stop    # stops the one `start` started
#
# It issues a publish key for the local streamer (BRINDLE_OVERLAY_STREAMER,
# default BRINDLE_POINTS_STREAMER or "demo") through the admin socket and
# gives it to the engine in ~/.tiktoklive_app/overlay-server.json (mode 0600)
# with the server's address and certificate. A hosted address already in
# that file is left alone. A browser on this computer reaches the pages under
# the deployment's overlay host with the mapping printed at start.
set -euo pipefail
build=${1:?build folder}
action=${2:?start or stop}
port=${BRINDLE_OVERLAY_PORT:-8443}
streamer=${BRINDLE_OVERLAY_STREAMER:-${BRINDLE_POINTS_STREAMER:-demo}}
data="${XDG_DATA_HOME:-$HOME/.local/share}/brindle/overlay-server"
engine_dir="$HOME/.tiktoklive_app"
server="$build/out/overlay-server"
url="https://127.0.0.1:$port"
socket="$data/admin.sock"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
pages="$(cd "$here/.." && pwd)/dist"

case "$action" in
  stop)
    if [ -f "$data/server.pid" ]; then
      kill "$(cat "$data/server.pid")" 2>/dev/null || true
      rm -f "$data/server.pid"
    fi
    exit 0 ;;
  start) ;;
  *) echo "usage: $0 BUILD start|stop" >&2; exit 2 ;;
esac

host=$(sed -n 's/^BRINDLE_OVERLAY_HOST:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
host=${host:-overlays.korrin.fr}
mkdir -p "$data" "$engine_dir"
chmod 700 "$data"
if [ ! -f "$data/cert.pem" ]; then
  (umask 077; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 825 \
    -subj "/CN=$host" -addext "subjectAltName=DNS:$host,DNS:localhost,IP:127.0.0.1" \
    -keyout "$data/key.pem" -out "$data/cert.pem" 2>/dev/null)
fi
spki="$(openssl x509 -in "$data/cert.pem" -pubkey -noout | openssl pkey -pubin -outform der |
  openssl dgst -sha256 -binary | base64)"

admin() { curl -fsS --unix-socket "$socket" -X "$1" "http://admin$2" ${3:+-H 'Content-Type: application/json' --data-binary "$3"}; }

if ! admin GET /health >/dev/null 2>&1; then
  nohup "$server" --listen "127.0.0.1:$port" --cert "$data/cert.pem" --key "$data/key.pem" \
    --pages "$pages" --data "$data/data" --admin-socket "$socket" > "$data/server.log" 2>&1 &
  echo $! > "$data/server.pid"
  for _ in $(seq 1 300); do
    admin GET /health >/dev/null 2>&1 && break
    sleep 0.1
  done
  admin GET /health >/dev/null 2>&1 || { echo "overlay server: did not start, see $data/server.log" >&2; exit 1; }
fi

# The engine's publish key: kept while the server still accepts it, else a
# fresh one. The key goes from the admin answer into the engine's file and
# is never printed.
config="$engine_dir/overlay-server.json"
current_key=$(STREAMER="$streamer" FILE="$config" node -e '
  try { const c = JSON.parse(require("fs").readFileSync(process.env.FILE, "utf8"));
        process.stdout.write(((c.keys || {})[process.env.STREAMER]) || ""); } catch {}')
if [ -z "$current_key" ] || ! curl -fsS --cacert "$data/cert.pem" -H @<(printf 'Authorization: Bearer %s\n' "$current_key") \
     "$url/publish/$streamer/health" >/dev/null 2>&1; then
  current_key=$(admin POST /publish-keys "{\"streamer\":\"$streamer\"}" | node -e '
    let t = ""; process.stdin.on("data", (d) => (t += d)).on("end", () => process.stdout.write(JSON.parse(t).key || ""));')
fi
[ -n "$current_key" ] || { echo "overlay server: no publish key for $streamer" >&2; exit 1; }

STREAMER="$streamer" KEY="$current_key" URL="$url" CA="$data/cert.pem" FILE="$config" node -e '
  const fs = require("fs");
  let c = {};
  try { c = JSON.parse(fs.readFileSync(process.env.FILE, "utf8")); } catch {}
  const local = !c.url || /^https:\/\/(127\.0\.0\.1|localhost)(:\d+)?\/?$/.test(c.url);
  if (local) { c.url = process.env.URL; c.ca_file = process.env.CA; }
  c.keys = { ...(c.keys || {}), [process.env.STREAMER]: process.env.KEY };
  fs.writeFileSync(process.env.FILE + ".tmp", JSON.stringify(c, null, 2) + "\n", { mode: 0o600 });
  fs.renameSync(process.env.FILE + ".tmp", process.env.FILE);
'

echo "overlay server: $url for $streamer (data in $data)"
echo "  a browser on this computer: chromium --host-resolver-rules=\"MAP $host 127.0.0.1:$port\" --ignore-certificate-errors-spki-list=$spki"
