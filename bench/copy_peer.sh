#!/usr/bin/env bash
# The copy benchmark beside libyuv's I420ToARGB on the same 1920x1080 frame, one thread each:
#   bench/copy_peer.sh    (PEERS_BUILD=build dir, default build/x64)
# libyuv is a peer to measure against, built natively here (package libyuv-dev); nothing of it is
# linked into our programs. Our figures run under wine64.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${PEERS_BUILD:-$root/build/x64}" && pwd)
if [ ! -f /usr/include/libyuv/convert_argb.h ]; then
  sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y libyuv-dev >/dev/null
fi
work=$build/copy-peer
mkdir -p "$work"
g++ -O2 -o "$work/copy_peer" "$root/bench/copy_peer.cpp" -lyuv
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$root/scripts/winenv.sh" "$build" /usr/lib/wine/wine64 "$build/bench/zarvo_copy_bench.exe" \
  "$(winepath -w "$work/frame.i420" 2>/dev/null || echo "Z:${work//\//\\}\\frame.i420")"
"$work/copy_peer" "$work/frame.i420"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
