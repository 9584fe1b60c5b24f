#!/usr/bin/env bash
# Makes the sound-input fixtures: sample values from the formulas the tests use again, written
# raw by python and given their WAV headers by sox (an outside writer), without any conversion.
#   tests/media/data/make_sox_wavs.sh   (needs python3 and sox)
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" <<'PY'
import struct, sys
d = sys.argv[1]
def put(name, fmt, values):
    with open(f"{d}/{name}.raw", "wb") as f:
        for v in values:
            f.write(fmt(v))
s24 = lambda v: struct.pack("<i", v)[:3]
s16 = lambda v: struct.pack("<h", v)
u8 = lambda v: struct.pack("<B", v)
f32 = lambda v: struct.pack("<f", v)
# 24-bit stereo: a value whose low byte is never what the top 16 bits round to.
put("s24", s24, [((i * 0x01F3A5 + c * 0x3C1F0B + 0x80) & 0xFFFFFF) - (1 << 23)
                 for i in range(64) for c in range(2)])
# 5.1: channel c of frame i is 1000 c + i.
put("surround", s16, [1000 * c + i for i in range(32) for c in range(6)])
# Mono ramp for the rate conversions and the ranges.
put("ramp", s16, [100 * i - 3200 for i in range(64)])
put("long", s16, [i % 30000 for i in range(4000)])
put("u8", u8, [(i * 37) & 255 for i in range(64)])
put("f32", f32, [((i * 13) % 129 - 64) / 64 for i in range(64)])
PY
sox -t raw -e signed -b 24 -c 2 -r 8000 "$tmp/s24.raw" sox_s24_stereo.wav
sox -t raw -e signed -b 16 -c 6 -r 48000 "$tmp/surround.raw" sox_51.wav
sox -t raw -e signed -b 16 -c 1 -r 22050 "$tmp/ramp.raw" sox_ramp_22050.wav
sox -t raw -e signed -b 16 -c 1 -r 1000 "$tmp/long.raw" sox_long_1000.wav
sox -t raw -e unsigned -b 8 -c 1 -r 8000 "$tmp/u8.raw" sox_u8.wav
sox -t raw -e floating-point -b 32 -c 1 -r 8000 "$tmp/f32.raw" sox_f32.wav
