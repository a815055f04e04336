#!/usr/bin/env bash
# Runs one Qt Test executable headless, with a HOME and XDG folders of its own
# so that it never reads or writes the user's settings or autostart entries,
# and away from the user's session bus, so that no notification reaches the
# desktop. A test that needs a bus brings its own: the command may start with
# dbus-run-session, which sets the address anew for the test.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/config" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime"
export QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
"$@"
