#!/usr/bin/env bash
# Installs the packages that building and testing VelkVideo need (Debian), when any is missing.
# Nothing of FFmpeg may be on the machine: wine64 recommends the ALSA plugins package, which pulls
# FFmpeg's libraries in, and Wine needs only the ALSA core library for the null device. That
# package is kept out, removed where an earlier setup brought it, and the setup fails if any of
# FFmpeg's libraries is still present.
set -euo pipefail
packages=(
  cmake ninja-build
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine64 xvfb xauth
  googletest libstb-dev libtinyexr-dev libz-mingw-w64-dev
  clang libclang-rt-14-dev zlib1g-dev
)
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
ffmpeg_packages() {
  dpkg-query -W -f='${Package} ${Status}\n' 2>/dev/null |
    awk '$NF == "installed" && $1 ~ /^(libavcodec|libavformat|libavutil|libavfilter|libavdevice|libswresample|libswscale|libpostproc|ffmpeg)/ { print $1 }'
}
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  # The trailing '-' keeps the ALSA plugins (and with them FFmpeg) from coming in as a
  # recommendation of wine64.
  $sudo apt-get install -y -q "${missing[@]}" libasound2-plugins-
fi
if installed libasound2-plugins || [ -n "$(ffmpeg_packages)" ]; then
  echo "Removing the ALSA plugins and FFmpeg's libraries"
  # shellcheck disable=SC2046
  $sudo apt-get purge -y -q libasound2-plugins $(ffmpeg_packages) || true
fi
left=$(ffmpeg_packages)
if [ -n "$left" ]; then
  echo "FFmpeg's libraries must not be installed: $left" >&2
  exit 1
fi
