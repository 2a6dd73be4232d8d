#!/usr/bin/env bash
# `make run`'s points server: one on this computer (loopback, plain HTTP),
# its data in the user's data folder, so the viewer tools work out of the box.
#
#   tools/points-server-local.sh BUILD start   # starts it unless one answers already
#   tools/points-server-local.sh BUILD stop    # stops the one `start` started
#
# On first use it creates the streamer (BRINDLE_POINTS_STREAMER, default
# "demo") with a few test viewers, and gives the engine its key in
# ~/.tiktoklive_app/points-api.json. The engine's "api_url" setting is
# pointed at this server only while it is still the build's default.
set -euo pipefail
build=${1:?build folder}
action=${2:?start or stop}
port=${BRINDLE_POINTS_PORT:-8787}
streamer=${BRINDLE_POINTS_STREAMER:-demo}
data="${XDG_DATA_HOME:-$HOME/.local/share}/brindle/points-server"
engine_dir="$HOME/.tiktoklive_app"
server="$build/out/points-server"
url="http://127.0.0.1:$port"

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

mkdir -p "$data" "$engine_dir"
chmod 700 "$data"
if [ ! -f "$data/local-key" ]; then
  # The key is shown once by the server, which keeps only its digest.
  (umask 077; "$server" add-streamer --data-dir "$data" --streamer "$streamer" > "$data/local-key.new")
  "$server" seed-test-data --data-dir "$data" --streamer "$streamer"
  mv "$data/local-key.new" "$data/local-key"
fi

# The engine's key file and, if still the build's default, its "api_url" setting.
STREAMER="$streamer" KEY="$(cat "$data/local-key")" URL="$url" ENGINE_DIR="$engine_dir" \
DEPLOYMENT="$build/generated/deployment.json" node -e '
  const fs = require("fs"), path = require("path");
  const read = (file) => { try { return JSON.parse(fs.readFileSync(file, "utf8")); } catch { return {}; } };
  const write = (file, value) => {
    fs.writeFileSync(file + ".tmp", JSON.stringify(value, null, 2) + "\n", { mode: 0o600 });
    fs.renameSync(file + ".tmp", file);
  };
  const keysFile = path.join(process.env.ENGINE_DIR, "points-api.json");
  const keys = read(keysFile);
  keys.keys = { ...(keys.keys || {}), [process.env.STREAMER]: process.env.KEY };
  write(keysFile, keys);
  const settingsFile = path.join(process.env.ENGINE_DIR, "settings.json");
  if (fs.existsSync(settingsFile)) {
    const settings = read(settingsFile);
    const fallback = (read(process.env.DEPLOYMENT).points_api_url || "").replace(/\/$/, "");
    const current = (settings.api_url || "").replace(/\/$/, "");
    if (current === "" || current === fallback) {
      settings.api_url = process.env.URL;
      write(settingsFile, settings);
    }
  } else {
    // A first run: the engine completes the file with its defaults.
    write(settingsFile, { api_url: process.env.URL });
  }
'

if curl -fsS "$url/v1/health" >/dev/null 2>&1; then
  echo "points server: already answering at $url"
  exit 0
fi
nohup "$server" serve --data-dir "$data" --listen "127.0.0.1:$port" > "$data/server.log" 2>&1 &
echo $! > "$data/server.pid"
for _ in $(seq 1 100); do
  curl -fsS "$url/v1/health" >/dev/null 2>&1 && { echo "points server: $url (data in $data)"; exit 0; }
  sleep 0.1
done
echo "points server: did not start, see $data/server.log" >&2
exit 1
