#!/usr/bin/env bash
# Installs every Debian package Tovi needs to build, run and test, skipping
# those already present. Uses sudo when not run as root.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libxkbcommon-dev qt6-translations-l10n
  libcurl4-openssl-dev libpcre2-dev zlib1g-dev libssl-dev libzip-dev
  qt6-multimedia-dev libespeak-ng-dev espeak-ng-data espeak-ng libopencc-dev
  libxml2-dev libsqlite3-dev
  fonts-noto-cjk fonts-arphic-ukai
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev openssl curl
  xvfb xauth xdotool imagemagick desktop-file-utils dpkg-dev file
  pulseaudio pulseaudio-utils
  epubcheck
  stress-ng
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
