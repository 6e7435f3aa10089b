#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the program need.
# Idempotent: when everything is present it installs nothing and says so.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libqt6opengl6-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libfmt-dev
  libdvdread-dev libdvdnav-dev lsdvd dvdauthor
  libsdl2-dev libburn-dev genisoimage
  fonts-dejavu-core fonts-liberation2
  xdg-utils  # xdg-open: how the program opens documents, folders and web links
  dbus dbus-x11
  time
  libxml2-utils  # xmllint: tests read the project files with a real XML reader
)

# Asks for the installation state alone: a package on hold ("hold ok installed")
# is installed all the same and must not make every run call apt-get.
installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: these packages are missing: ${missing[*]}" >&2
    echo "install-deps: run this script as root (or install sudo) to install them" >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
# sudo clears the environment, so the non-interactive front end is passed through env.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
