#!/usr/bin/env bash
# The generation-2 encoder against VP8 and VP9 (vpxenc, vpxdec) and AV1 (aomenc, dav1d) on the same
# 1080p pan and zoom over a real photograph, at the same target rates; prints one table.
#   bench/peers.sh    (PEERS_BUILD=build dir, default build/x64; PEERS_WORK=scratch dir;
#                      PEERS_FRAMES=frame count, default 45; PEERS_PHOTO=the EXR photograph)
# The peers are installed here as tools to measure against; nothing of them is linked. Their
# times are wall-clock times of the native programs; ours run under wine64.
#
# Peer settings, the same for every rate: two passes (one pass misses the rate badly on a clip this
# short), good-quality deadline, variable rate at the target held within 5 % either way, quantiser
# range 0-63, one key frame, lag at each encoder's default; VP8 --cpu-used=2 with 8 token
# partitions, VP9 --cpu-used=2 and AV1 --cpu-used=6 (its fastest good-quality speed) with 4 tile
# columns and row multithreading. The 1- and 8-thread encodes use the same bitstream settings; rate and
# PSNR-Y come from the 8-thread file, which is also the one decoded on 1 and 8 threads (the
# fastest of five decodes counts, for us and for the peers). Our one-thread decode is one
# whole-frame call per frame; the eight-thread one hands the slices of each frame to the
# asynchronous decoding threads and sleeps until they are done (D1=D8: both gave the same planes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${PEERS_BUILD:-$root/build/x64}" && cd "${PEERS_BUILD:-$root/build/x64}" && pwd)
work=${PEERS_WORK:-$build/peers-run}
frames=${PEERS_FRAMES:-45}  # 1.5 s: the whole run stays near ten minutes on 8 cores
photo=${PEERS_PHOTO:-$root/../shared/testmedia/exr/GoldenGate.exr}
[ -f "$photo" ] || { echo "no photograph at $photo (set PEERS_PHOTO)" >&2; exit 1; }
photo=$(cd "$(dirname "$photo")" && pwd)/$(basename "$photo")
fps=30
rates=(2000 5000 12000)  # kbit/s
mkdir -p "$work"
work=$(cd "$work" && pwd)
log=$work/peers.log
: >"$log"
started=$(date +%s)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# 1. The peers.
missing=()
command -v vpxenc >/dev/null && command -v vpxdec >/dev/null || missing+=(vpx-tools)
command -v aomenc >/dev/null || missing+=(aom-tools)
command -v dav1d >/dev/null || missing+=(dav1d)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}"
  sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq >>"$log" 2>&1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >>"$log" 2>&1
fi

# 2. The benchmark executable.
exe=$build/bench/bench_zarvocomp_gen2_peers.exe
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64-w64-mingw32.cmake" >>"$log"
fi
cmake --build "$build" --target bench_zarvocomp_gen2_peers >>"$log"
bench() { "$root/scripts/winenv.sh" "$build" /usr/lib/wine/wine64 "$exe" "$@"; }

# 3. The source and our encoder: rows "ROW codec target real psnr enc1 enc8 dec1 dec8 note".
echo "source, Zarvo 2 encodes and decodes ..."
bench zarvo "Z:$photo" "Z:$work" "$frames" "$fps" "${rates[@]}" | tr -d '\r' | tee "$work/zarvo.txt" >>"$log"
grep -q '^ROW' "$work/zarvo.txt" || { echo "our encoder produced no rows; see $log" >&2; exit 1; }
src=$work/source.y4m

# 4. The peers at the same rates.
now() { date +%s.%N; }
fps_of() { awk -v n="$frames" -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", n / (b - a) }'; }
# Runs a command and prints the frames per second of its wall-clock time.
timed() {
  local t0 t1
  t0=$(now)
  "$@" >>"$log" 2>&1
  t1=$(now)
  fps_of "$t0" "$t1"
}
# Decoders: the fastest of five runs (the encoders run once).
fastest() {
  local best=0 f
  for _ in 1 2 3 4 5; do
    f=$(timed "$@")
    best=$(awk -v a="$best" -v b="$f" 'BEGIN { print (b > a ? b : a) }')
  done
  echo "$best"
}
encode() {  # codec rate threads output
  local common=(--passes=2 --good --end-usage=vbr --target-bitrate="$2" --undershoot-pct=5
                --overshoot-pct=5 --min-q=0 --max-q=63 --kf-max-dist=9999 --threads="$3" --ivf -o "$4")
  case $1 in
    VP8) vpxenc --codec=vp8 --cpu-used=2 --token-parts=3 "${common[@]}" "$src" ;;
    VP9) vpxenc --codec=vp9 --cpu-used=2 --tile-columns=2 --row-mt=1 "${common[@]}" "$src" ;;
    AV1) aomenc --cpu-used=6 --tile-columns=2 --row-mt=1 "${common[@]}" "$src" ;;
  esac
}
decode() {  # codec threads input [output.y4m]
  if [ "$1" = AV1 ]; then
    if [ $# -ge 4 ]; then dav1d -q --threads "$2" -i "$3" -o "$4"
    else dav1d -q --threads "$2" -i "$3" -o /dev/null --muxer null; fi
  else
    if [ $# -ge 4 ]; then vpxdec --threads="$2" -o "$4" "$3"
    else vpxdec --threads="$2" --noblit "$3"; fi
  fi
}
peer_rows=()
decoded=()
for codec in VP8 VP9 AV1; do
  for rate in "${rates[@]}"; do
    echo "$codec at $rate kbit/s ..."
    base=$work/${codec,,}_$rate
    enc1=$(timed encode "$codec" "$rate" 1 "${base}_t1.ivf")
    enc8=$(timed encode "$codec" "$rate" 8 "$base.ivf")
    decode "$codec" 8 "$base.ivf" "$base.y4m" >>"$log" 2>&1
    dec1=$(fastest decode "$codec" 1 "$base.ivf")
    dec8=$(fastest decode "$codec" 8 "$base.ivf")
    real=$(awk -v b="$(stat -c %s "$base.ivf")" -v n="$frames" -v f="$fps" 'BEGIN { printf "%.0f", b * 8 * f / n / 1000 }')
    peer_rows+=("$codec	$rate	$real	$enc1	$enc8	$dec1	$dec8	$base.y4m")
    decoded+=("Z:$base.y4m")
  done
done

# 5. PSNR-Y of every peer decode by the same code that measured ours.
(bench psnr "Z:$src" "${decoded[@]}" || true) | tr -d '\r' >"$work/psnr.txt"

# 6. The table.
{
  echo
  echo "Zarvo 2 against peers: ${frames} frames of 1920x1080 at ${fps} fps, pan and zoom over $(basename "$photo")"
  echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -n1); ours under wine64, peers native"
  echo "load average before the run: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews the speeds)"
  echo "peers: $(dpkg-query -W -f='${Package} ${Version}  ' vpx-tools aom-tools dav1d 2>/dev/null)"
  echo "zarvo: commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "rate: whole file (container included) x 8 x fps / frames; PSNR-Y: mean of per-frame PSNR against the source y4m's Y"
  echo
  printf '%-8s %8s %8s %8s %9s %9s %9s %9s  %s\n' codec "target" "real" "PSNR-Y" "enc fps" "enc fps" "dec fps" "dec fps" ""
  printf '%-8s %8s %8s %8s %9s %9s %9s %9s  %s\n' "" "kbit/s" "kbit/s" "dB" "1 thr" "8 thr" "1 thr" "8 thr" "note"
  grep '^ROW' "$work/zarvo.txt" | while IFS=$'\t' read -r _ codec target real psnr e1 e8 d1 d8 note; do
    printf '%-8s %8s %8s %8s %9s %9s %9s %9s  %s\n' "$codec" "$target" "$real" "$psnr" "$e1" "$e8" "$d1" "$d8" "$note"
  done
  for row in "${peer_rows[@]}"; do
    IFS=$'\t' read -r codec target real e1 e8 d1 d8 y4m <<<"$row"
    psnr=$(awk -F'\t' -v f="Z:$y4m" '$1 == "PSNR" && $2 == f { print $4 ($5 ? " " $5 : "") }' "$work/psnr.txt")
    printf '%-8s %8s %8s %8s %9s %9s %9s %9s\n' "$codec" "$target" "$real" "${psnr:-?}" "$e1" "$e8" "$d1" "$d8"
  done
  echo
  echo "whole run: $(( $(date +%s) - started )) s"
} | tee "$work/table.txt"
rm -f "$work"/vp8_*.y4m "$work"/vp9_*.y4m "$work"/av1_*.y4m
