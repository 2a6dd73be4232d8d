#!/usr/bin/env bash
# Runs a command in a private D-Bus session that offers an unlocked GNOME
# keyring (the Secret Service), in a home folder of its own, so a test can
# see what an application stores in a user's keyring. The session, the
# keyring daemon and the folder end with the command.
# Usage: with-keyring.sh COMMAND [ARG...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: with-keyring.sh COMMAND [ARG...]" >&2; exit 2; }
command -v gnome-keyring-daemon >/dev/null && command -v dbus-run-session >/dev/null || {
  echo "with-keyring.sh: gnome-keyring-daemon and dbus-run-session are needed" >&2
  exit 77
}
# Under /tmp itself, not TMPDIR: the keyring daemon puts its socket in the
# runtime folder below, and a Unix socket's path holds at most 107 bytes.
home=$(mktemp -d /tmp/brindle-keyring-XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- bash -c '
  # A new "login" keyring, unlocked with a throw-away password.
  printf "road" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # The daemon leaves the session on its own: it is ended by its process id,
  # which the bus knows.
  keyring=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    awk "/uint32/ {print \$2}")
  "$@"
  status=$?
  [ -n "$keyring" ] && kill "$keyring" 2>/dev/null
  exit $status' bash "$@"
