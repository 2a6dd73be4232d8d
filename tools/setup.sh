#!/usr/bin/env bash
# Installs what building and testing the studio needs on Debian 12, then the
# front end's packages. Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev
  nlohmann-json3-dev libbrotli-dev libboost-dev libssl-dev libcurl4-openssl-dev libsodium-dev libicu-dev libpng-dev libsqlite3-dev libsecret-1-dev
  libespeak-ng-dev
  libgtest-dev libgmock-dev libbenchmark-dev libgoogle-perftools-dev
  xvfb xauth minisign chromium python3 dbus-daemon gnome-keyring
  ccache clang libclang-rt-14-dev imagemagick fonts-noto-color-emoji
  libxtst-dev libgstreamer1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # The webview plays the voice chat's sounds through GStreamer and asks for
  # its fakevideosink (in the "bad" set) for media without a picture; libav
  # decodes the universe card's H.264 clip in the studio's previews, and
  # ffmpeg renders that clip when its authoring script runs.
  gstreamer1.0-plugins-bad gstreamer1.0-libav ffmpeg
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A worktree may share another checkout's packages through a symlink: npm ci
# empties node_modules through it, which would wipe the other checkout's copy.
if [ -L node_modules ]; then
  :
elif [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
