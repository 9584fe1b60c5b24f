#!/usr/bin/env bash
# The converter beside ImageMagick on the same 1080p PNG sequence, one thread each:
#   bench/output_peers.sh   (PEERS_BUILD=build dir, default build/x64; PEERS_FRAMES, default 10)
# ImageMagick is a native peer run as a black box; ours runs under wine64.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${PEERS_BUILD:-$root/build/x64}" && pwd)
frames=${PEERS_FRAMES:-10}
work=$build/convbench
rm -rf "$work" && mkdir -p "$work"
"$root/scripts/winenv.sh" "$build" /usr/lib/wine/wine64 "$build/bench/bench_zarvoconv.exe" \
  "$frames" "Z:${work//\//\\}"
echo "ImageMagick ($(convert -version | head -1 | cut -d' ' -f3)), MAGICK_THREAD_LIMIT=1"
export MAGICK_THREAD_LIMIT=1
for ext in png jpg tif exr gif; do
  start=$(date +%s.%N)
  if [ "$ext" = gif ]; then
    convert "$work"/src*.png -delay 4 -loop 0 "$work/im.gif"
  else
    for f in "$work"/src*.png; do convert "$f" "$work/im_$(basename "$f" .png).$ext"; done
  fi
  end=$(date +%s.%N)
  printf '%-6s %8.2f\n' "$ext" "$(echo "$frames / ($end - $start)" | bc -l)"
done
