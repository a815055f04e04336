#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Tolvane
# need, skipping the package index update when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  fonts-nanum
  # network namespaces and the scripted peer of the network tests
  iproute2 python3 procps util-linux
  # the link's own figure beside the transfer benchmark's (bench/transfer_bench.sh)
  iperf3
  # the desktop tests: X server, tray host, input, screenshots and the clipboard
  xvfb xauth trayer xdotool imagemagick x11-utils x11-xserver-utils xclip
  # a private session bus for the notification tests (dbus-run-session)
  dbus-daemon
  # the Wayland test: a headless compositor and Qt's Wayland platform
  weston qt6-wayland
  # packaging: icon PNGs from the SVG, the .deb and the checks of its desktop files
  librsvg2-bin dpkg-dev desktop-file-utils appstream groff-base man-db mandoc
  # the fuzz targets (scripts/fuzz.sh): clang and its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run this script as root (or install them with apt-get)." >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
