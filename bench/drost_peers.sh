#!/usr/bin/env bash
# The Drosset compressor beside GIF and FLAC in one run: our frames per second, PSNR and rate
# reached against /N at 320 x 240 and 640 x 480 (drostcomp_bench under wine64, a pan over a
# photograph palettised with /Z2), then the same palettised frames as an animated GIF optimised by
# gifsicle -O3 (and with --lossy) with its size, rate and PSNR against the true-colour frames, and
# a WAV file packed losslessly by us and by flac -8.
#   bench/drost_peers.sh [photo [wav]]   (PEERS_BUILD=build dir, default build/x64)
# The peers run natively as black boxes (Debian's gifsicle and flac, installed when missing);
# ImageMagick turns the BMP frames into the GIF and measures its PSNR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${PEERS_BUILD:-$root/build/x64}" && cd "${PEERS_BUILD:-$root/build/x64}" && pwd)
photo=${1:-$root/../shared/testmedia/tiff/pc260001.tif}
wav=${2:-$root/../shared/testmedia/audio/LJ001-0001.wav}
work=$build/drost-peers
mkdir -p "$work"
log=$work/peers.log
: >"$log"
[ -f "$photo" ] || { echo "no photograph at $photo" >&2; exit 1; }
[ -f "$wav" ] || { echo "no WAV file at $wav" >&2; exit 1; }
photo=$(cd "$(dirname "$photo")" && pwd)/$(basename "$photo")
wav=$(cd "$(dirname "$wav")" && pwd)/$(basename "$wav")

missing=()
command -v gifsicle >/dev/null || missing+=(gifsicle)
command -v flac >/dev/null || missing+=(flac)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}"
  sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq >>"$log" 2>&1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >>"$log" 2>&1
  if dpkg -l | grep -qE '^ii +(libav|libswres|libswscale|ffmpeg)'; then
    echo "a peer pulled in FFmpeg packages: purge them before going on" >&2
    exit 1
  fi
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64-w64-mingw32.cmake" >>"$log"
fi
cmake --build "$build" -j4 --target drostcomp_bench >>"$log"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
win() { echo "Z:${1//\//\\}"; }
"$root/scripts/winenv.sh" "$build" /usr/lib/wine/wine64 "$build/bench/drostcomp_bench.exe" \
  "$(win "$photo")" "$(win "$work")" "$(win "$wav")" | tr -d '\r' | tee "$work/drost.txt"

# PSNR of every frame of a GIF against the true-colour PNG frames, from the summed squared error.
gif_psnr() {
  local gif=$1 dir=$2 sum=0 n=0 f mse
  rm -f "$dir"/g-*.png
  convert "$gif" -coalesce "$dir/g-%03d.png"
  if [ "$(ls "$dir"/g-*.png | wc -l)" -ne 30 ]; then
    echo "(frames merged)"
    return
  fi
  for f in $(seq 1 30); do
    mse=$(compare -metric MSE "$dir/$(printf 'src%03d.png' "$f")" "$dir/$(printf 'g-%03d.png' $((f - 1)))" null: 2>&1 |
      sed -E 's/.*\(([0-9.e+-]+)\).*/\1/')
    sum=$(python3 -c "print($sum + $mse)")
    n=$((n + 1))
  done
  python3 -c "import math; m = $sum / $n; print('%.2f' % (10 * math.log10(1 / m)) if m else 'inf')"
}

echo
echo "GIF peers on the same palettised frames (30 frames at 15 per second)"
printf '%-10s %-28s %10s %12s %9s\n' size encoder bytes bytes/s "PSNR dB"
for size in 320x240 640x480; do
  dir=$work/$size
  convert -delay 7 -loop 0 "$dir"/pal*.bmp "$dir/plain.gif"
  # The GIF holds the palettised frames exactly: its first frame against the BMP.
  ae=$(convert "$dir/plain.gif[0]" png:- | compare -metric AE - "$dir/pal001.bmp" null: 2>&1 || true)
  for opts in "-O3" "-O3 --lossy=40" "-O3 --lossy=120"; do
    # shellcheck disable=SC2086
    gifsicle $opts "$dir/plain.gif" -o "$dir/peer.gif"
    bytes=$(stat -c %s "$dir/peer.gif")
    printf '%-10s %-28s %10d %12d %9s\n' "$size" "gifsicle $opts" "$bytes" $((bytes * 15 / 30)) \
      "$(gif_psnr "$dir/peer.gif" "$dir")"
  done
  echo "  (the unoptimised GIF's first frame differs from the palettised frame in $ae pixels)"
done

echo
echo "flac -8 on the same WAV"
pcm=$(python3 - "$wav" <<'EOF'
import struct, sys
b = open(sys.argv[1], 'rb').read()
i = 12
while i + 8 <= len(b):
    tag, n = b[i:i + 4], struct.unpack('<I', b[i + 4:i + 8])[0]
    if tag == b'data':
        print(n)
        break
    i += 8 + n + (n & 1)
EOF
)
t0=$(date +%s%N)
flac -8 -f -s -o "$work/peer.flac" "$wav"
t1=$(date +%s%N)
flac -t -s "$work/peer.flac" && check="decodes exactly (flac -t)" || check="FAILED flac -t"
bytes=$(stat -c %s "$work/peer.flac")
python3 -c "print('  flac -8  %9d bytes of %9d (%.3f of PCM), %d ms wall, %s' % ($bytes, $pcm, $bytes / $pcm, ($t1 - $t0) // 1000000, '$check'))"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
