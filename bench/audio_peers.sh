#!/usr/bin/env bash
# Zarvo sound against opus (opusenc, opusdec) and vorbis (oggenc, oggdec) on the same 48 kHz
# stereo clip: our speed and rate/SNR table from bench_zarvo_audio, then each peer's bit rate,
# SNR against the clip and encode and decode speed in multiples of real time (from the CPU time
# of the peer's process, as ours comes from its thread's CPU time).
#   bench/audio_peers.sh    (PEERS_BUILD=build dir, default build/x64)
# The peers are Debian's opus-tools and vorbis-tools, run natively as black boxes on one core
# (neither tool threads); ours run under wine64. SNR is a waveform measure: it does not rank
# perceptual codecs by how they sound, it shows how close each stays to the samples.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${PEERS_BUILD:-$root/build/x64}" && pwd)
work=$build/audio-peers
mkdir -p "$work"
bench() { "$root/scripts/winenv.sh" "$build" /usr/lib/wine/wine64 "$build/bench/bench_zarvo_audio.exe" "$@"; }
bench "Z:$work/clip.wav"
clip=$work/clip.wav
seconds=$(python3 -c "import os; print((os.path.getsize('$clip') - 44) / 192000)")
# CPU seconds (user + system) of one command; the best of three runs.
cpu() {
  local best=1e9 t
  for _ in 1 2 3; do
    /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >/dev/null 2>&1
    t=$(awk '{print $1 + $2}' "$work/cpu")
    best=$(python3 -c "print(min($best, $t))")
  done
  echo "$best"
}
speed() { python3 -c "print('%.1fx' % ($seconds / max($1, 0.005)))"; }
kbps() { python3 -c "import os; print('%.1f' % (os.path.getsize('$1') * 8 / $seconds / 1000))"; }
echo
echo "peers on the same clip (${seconds} s)"
printf '%-22s %8s %9s %9s %9s\n' codec kbit/s "SNR dB" encode decode
for rate in 32 64 96 128 192; do
  enc=$(cpu opusenc --quiet --bitrate "$rate" "$clip" "$work/o.opus")
  dec=$(cpu opusdec --quiet --rate 48000 "$work/o.opus" "$work/o.wav")
  snr=$(bench --snr "Z:$clip" "Z:$work/o.wav" | awk '{print $2}')
  printf '%-22s %8s %9s %9s %9s\n' "opus --bitrate $rate" "$(kbps "$work/o.opus")" "$snr" \
    "$(speed "$enc")" "$(speed "$dec")"
done
for q in 0 2 4 6 8; do
  enc=$(cpu oggenc -Q -q "$q" -o "$work/v.ogg" "$clip")
  dec=$(cpu oggdec -Q -o "$work/v.wav" "$work/v.ogg")
  snr=$(bench --snr "Z:$clip" "Z:$work/v.wav" | awk '{print $2}')
  printf '%-22s %8s %9s %9s %9s\n' "vorbis -q $q" "$(kbps "$work/v.ogg")" "$snr" \
    "$(speed "$enc")" "$(speed "$dec")"
done
