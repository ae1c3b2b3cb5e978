#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the project builds and tests with, if any is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev
  # The window-manager hints of the fixed-size windows, written on X11.
  libxcb1-dev
  libcurl4-openssl-dev
  # The trace's gzip files.
  zlib1g-dev
  # The https tests serve TLS themselves.
  libssl-dev
  # The tests check the --json output against its schema.
  python3 python3-jsonschema
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev
  xvfb xauth
  # Installing and packaging: man pages from --help, the checks of the desktop
  # entry, the AppStream metainfo and the bash completion, the .deb.
  help2man desktop-file-utils appstream bash-completion dpkg-dev libxml2-utils man-db lintian
  # Window-manager tests: a real X server with openbox, icewm and xfwm4 (on a
  # D-Bus session of its own), read and driven from scripts, and a
  # screenshot of the screen.
  openbox icewm xfwm4 dbus-daemon x11-utils xdotool wmctrl imagemagick
  # Real firmware the contents recogniser is tested on: a SeaBIOS build, UEFI
  # firmware volumes and PCI option ROMs.
  seabios ovmf ipxe-qemu
  # The oracle the Intel HEX and S-record tests compare the image files with.
  srecord
)
if [ "${1:-}" = "--sanitize" ] || [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Please run as root or install sudo." >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y "${missing[@]}"
