#!/usr/bin/env bash
# The ProRes decoding benchmark beside libjpeg-turbo's tjbench decoding the same 1080p picture as a
# 4:2:2 JPEG (a comparable intra 8x8-transform decode), in one run, with the machine's load:
#   bench/prores_peers.sh    (PEERS_BUILD=build dir, default build/x64; PEERS_WORK=scratch dir)
# tjbench is a peer to measure against, run natively as a black box (package libjpeg-turbo-progs);
# nothing of it is linked into our programs. Our figures run under wine64.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${PEERS_BUILD:-$root/build/x64}" && cd "${PEERS_BUILD:-$root/build/x64}" && pwd)
work=${PEERS_WORK:-$build/prores-peers}
mkdir -p "$work"
work=$(cd "$work" && pwd)

if ! command -v tjbench >/dev/null || ! command -v cjpeg >/dev/null; then
  echo "installing libjpeg-turbo-progs"
  sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends libjpeg-turbo-progs >/dev/null
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64-w64-mingw32.cmake" >/dev/null
fi
cmake --build "$build" --target prores_bench -j4 >/dev/null
bench() { "$root/scripts/winenv.sh" "$build" /usr/lib/wine/wine64 "$build/bench/prores_bench.exe" "$@" | tr -d '\r'; }

# tjbench: the benchmark picture as our decoder gives it in 8-bit RGB, coded at quality 97 with
# 4:2:2 sampling, decoded on one thread; the best of three runs of three seconds counts.
tjbench_fps() {
  bench picture "Z:${work//\//\\}\\picture.ppm" >/dev/null
  cjpeg -quality 97 -sample 2x1 -outfile "$work/picture.jpg" "$work/picture.ppm"
  local best=0 mpix
  for _ in 1 2 3; do
    # Tabular output: the last number of the result line is decoding speed in megapixels/s.
    mpix=$(cd "$work" && tjbench picture.jpg -benchtime 3 -warmup 1 -nowrite -quiet | awk 'NF > 3 { v = $NF } END { print v }')
    best=$(awk -v a="$best" -v b="$mpix" 'BEGIN { print (b > a ? b : a) }')
  done
  awk -v m="$best" -v s="$(stat -c %s "$work/picture.jpg")" \
    'BEGIN { printf "tjbench 1920x1080 4:2:2 JPEG (%d bytes, quality 97), 1 thread: %.1f fps (%.1f Mpixel/s)\n", s, m * 1e6 / (1920 * 1080), m }'
}

{
  echo "ProRes decoding: commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$root" diff --quiet 2>/dev/null || echo ' (with changes)')"
  echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -n1); ours under wine64, tjbench native"
  echo "peer: $(dpkg-query -W -f='${Package} ${Version}' libjpeg-turbo-progs 2>/dev/null)"
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  tjbench_fps
  bench
  tjbench_fps
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$work/prores_peers.txt"
