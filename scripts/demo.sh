#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds VelkVideo64, turns a clip of
# the test media (48 frames of natural footage) into a numbered PNG sequence, compresses it with
# the generation-2 compressor behind its progress window, and decodes the result back to PNG
# files that show what the Zarvo file plays.
#   scripts/demo.sh [output folder]      (default build/demo)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build/demo}" && cd "${1:-$root/build/demo}" && pwd)
clip="$root/../shared/testmedia/sequences/vmaf_src01_160x90_yuv420p_48f.yuv"
[ -f "$clip" ] || { echo "the test media folder ../shared/testmedia is missing" >&2; exit 1; }

"$root/scripts/setup.sh"
"$root/scripts/build.sh" x64

# The I420 clip as full-range BT.601 RGB PNG files, shot001.png .. shot048.png.
rm -rf "$out/frames" "$out/decoded" && mkdir -p "$out/frames" "$out/decoded"
python3 - "$clip" "$out/frames" <<'PY'
import struct, sys, zlib
src, dst = sys.argv[1], sys.argv[2]
w, h = 160, 90
data = open(src, 'rb').read()
size = w * h * 3 // 2
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
for f in range(len(data) // size):
    y = data[f * size:f * size + w * h]
    u = data[f * size + w * h:f * size + w * h * 5 // 4]
    v = data[f * size + w * h * 5 // 4:(f + 1) * size]
    rows = bytearray()
    for j in range(h):
        rows.append(0)
        for i in range(w):
            yy = y[j * w + i]
            cb = u[(j // 2) * (w // 2) + i // 2] - 128
            cr = v[(j // 2) * (w // 2) + i // 2] - 128
            for c in (yy + 1.402 * cr, yy - 0.344136 * cb - 0.714136 * cr, yy + 1.772 * cb):
                rows.append(max(0, min(255, int(c + 0.5))))
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(bytes(rows), 9)) + chunk(b'IEND', b'')
    open('%s/shot%03d.png' % (dst, f + 1), 'wb').write(png)
PY

# Compress: 24 frames a second, scaled to 640x360 (bicubic), closing the window when done.
winpath() { echo "Z:${1//\//\\}"; }
"$root/scripts/winenv.sh" "$root/build/x64" /usr/lib/wine/wine64 \
  "$root/build/x64/bin/VelkVideo64.exe" zarvo2c "$(winpath "$out/frames")\\shot???.png*1-48" \
  "$(winpath "$out/demo.zv2")" /F24 "/(640" "/)360" /O /#
"$root/scripts/winenv.sh" "$root/build/x64" /usr/lib/wine/wine64 \
  "$root/build/x64/tests/zarvo/gen2_topng.exe" --rgb "$(winpath "$out/demo.zv2")" \
  "$(winpath "$out/decoded")"
echo "Compressed $(ls "$out/frames" | wc -l) frames into $out/demo.zv2 ($(stat -c %s "$out/demo.zv2") bytes)."
echo "Decoded frames: $out/decoded"
