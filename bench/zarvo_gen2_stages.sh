#!/usr/bin/env bash
# Where the generation-2 decoder spends its work, stage by stage: instructions per frame counted by
# callgrind while one whole-frame call decodes each frame of the given files (the peers
# benchmark's zarvo_*.zv2, for example). The decoder core holds no Windows code, so it is built
# natively here (g++ -O2, the same SSE2/SSSE3 kernels the Windows build selects on this machine);
# instruction counts do not depend on the machine's load, unlike wall-clock times.
#   bench/zarvo_gen2_stages.sh FILE.zv2...   (STAGES_WORK=scratch dir, default build/gen2-stages)
# The same build serves "$STAGES_WORK/decode sidebyside ROUNDS FILE...": the slice jobs' processor
# time alone and on 8 threads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${STAGES_WORK:-$root/build/gen2-stages}
[ $# -gt 0 ] || { echo "usage: $0 FILE.zv2..." >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 1; }
mkdir -p "$work/obj"

# 1. The native decoder core and the decoding benchmark.
cd "$root"
sources="$(ls zarvo/*.cpp zarvo/gen1/*.cpp zarvo/gen2/*.cpp zarvo/audio/*.cpp | grep -v -E '/rawfile.cpp|/sound.cpp')
  fuzz/native/sound_native.cpp fuzz/native/platform_native.cpp foundation/switches.cpp
  zarvocomp/gen2/gen2_write.cpp zarvocomp/gen2/gen2_write_block.cpp zarvocomp/bits.cpp bench/zarvo_gen2_decode.cpp"
flags="-O2 -g -msse2 -mfpmath=sse -ffp-contract=off -std=c++17 -I. -Ifuzz/native/include -DNDEBUG"
objects=()
for s in $sources; do
  o=$work/obj/$(echo "$s" | tr / _).o
  extra=
  case $s in *ssse3*) extra=-mssse3 ;; *sse41*) extra=-msse4.1 ;; *sse3*) extra=-msse3 ;; *avx2*) extra=-mavx2 ;; esac
  # A changed header changes record layouts: rebuild then too, or stale objects disagree.
  if [ ! -f "$o" ] || [ "$s" -nt "$o" ] ||
     [ -n "$(find zarvo zarvocomp foundation fuzz/native -name '*.h' -newer "$o" -print -quit)" ]; then
    g++ $flags $extra -c "$s" -o "$o" &
  fi
  objects+=("$o")
  # At most four compilers at a time: the machine is shared.
  while [ "$(jobs -rp | wc -l)" -ge 4 ]; do wait -n; done
done
wait
g++ -o "$work/decode" "${objects[@]}" -lpthread

# 2. One callgrind run per file, counting only inside the whole-frame call.
for f in "$@"; do
  name=$(basename "$f" .zv2)
  out=$work/callgrind.$name
  valgrind --tool=callgrind "--toggle-collect=ZarvoDoFrame*" --callgrind-out-file="$out" \
    "$work/decode" files 2 "$f" >"$work/$name.txt" 2>"$work/$name.log"
  frames=$(awk '$1 == "frames" { print $2 }' "$work/$name.txt")
  # 3. Inclusive instructions of each stage's function, per decoded frame (two passes over the file).
  callgrind_annotate --inclusive=yes --auto=no --threshold=100 "$out" 2>/dev/null | python3 -c '
import re, sys
frames = 2 * int(sys.argv[1])
stages = [
    ("parsing (ZarvoGen2ReadBlock)", "ZarvoGen2ReadBlock("),
    (" of which elements (pattern, DC, AC levels)", "ZarvoGen2ReadElementAdaptive("),
    (" of which AC levels out of line", "ReadAcSlow<"),
    (" of which block vectors", "ZarvoGen2ReadVectors("),
    ("inter residual (InterElement)", "InterElement("),
    ("intra (IntraElement)", "IntraElement("),
    ("luma compensation (CompensateLuma)", "CompensateLuma("),
    ("chroma compensation (CompensateChroma)", "CompensateChroma("),
    ("copy blocks (CopyBlock)", "::CopyBlock("),
    ("info words of predicted blocks (ZeroWords)", "ZeroWords("),
    ("loop filter and copy-out (FinishRow)", "FinishRow("),
    (" of which flat-block smoothing", "ZarvoGen2SmoothBand("),
    (" of which vertical edges", "ZarvoGen2VerticalBand("),
    (" of which horizontal edges", "ZarvoGen2HorizontalLine("),
]
# Code inlined from a header forms entries of its own, but the entry of the function in its own
# file already includes them and every call it makes: the largest entry is the stage.
total, by_function = None, {}
for line in sys.stdin:
    m = re.match(r"\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(\S.*)", line)
    if not m or "=>" in line:
        continue
    n, name = int(m.group(1).replace(",", "")), m.group(2)
    if "PROGRAM TOTALS" in name:
        total = n
        continue
    by_function[name] = max(by_function.get(name, 0), n)
print("%-44s %8.2fM  (%d frames)" % ("instructions per frame, whole call", total / frames / 1e6, frames // 2))
for label, key in stages:
    v = max([n for name, n in by_function.items() if key in name], default=0)
    if v:
        print("  %-42s %8.2fM %6.1f %%" % (label, v / frames / 1e6, 100.0 * v / total))
    else:
        print("  %-42s    (inlined into its caller)" % label)
' "$frames" | sed "s|^|$name  |"
done
