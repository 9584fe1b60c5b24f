#!/usr/bin/env bash
# The palette benchmark beside pngquant and ImageMagick's -colors 256 on the same 1080p frame:
#   bench/palette_peers.sh [photo]   (PEERS_BUILD=build dir, default build/x64)
# The peers run natively as black boxes (packages pngquant and imagemagick); their PSNR against
# the frame comes from ImageMagick's compare. Our figures run under wine64.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${PEERS_BUILD:-$root/build/x64}" && pwd)
photo=${1:-$root/../shared/testmedia/jpeg/flower2.jpg}
work=$build/palette-peer
mkdir -p "$work"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$root/scripts/winenv.sh" "$build" /usr/lib/wine/wine64 "$build/bench/palette_bench.exe" \
  "Z:${photo//\//\\}" "Z:${work//\//\\}"
frame=$work/frame.png
ms() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000000 )); }
psnr() { compare -metric PSNR "$frame" "$1" null: 2>&1 || true; }
if command -v pngquant >/dev/null; then
  t=$(ms pngquant --force --nofs --speed 3 256 --output "$work/pq.png" "$frame")
  echo "pngquant 256 (no dithering, speed 3): $t ms, PSNR $(psnr "$work/pq.png") dB"
  t=$(ms pngquant --force --speed 3 256 --output "$work/pqd.png" "$frame")
  echo "pngquant 256 (dithered, speed 3):     $t ms, PSNR $(psnr "$work/pqd.png") dB"
else
  echo "pngquant not installed"
fi
t=$(ms convert "$frame" +dither -colors 256 "PNG8:$work/im.png")
echo "ImageMagick -colors 256 +dither:      $t ms, PSNR $(psnr "$work/im.png") dB"
t=$(ms convert "$frame" -colors 256 "PNG8:$work/imd.png")
echo "ImageMagick -colors 256 (dithered):   $t ms, PSNR $(psnr "$work/imd.png") dB"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
