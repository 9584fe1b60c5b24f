#!/usr/bin/env bash
# Where the generation-2 encoder spends its work, stage by stage: instructions per coded frame
# counted by callgrind inside the frame encoder's core while it codes the first frames of a 4:2:0
# y4m (the peers benchmark's source.y4m, for example) on one thread. The encoder core holds no
# Windows code, so it is built natively here (g++ -O2, the same SSE2/SSSE3 kernels the Windows
# build selects on this machine); instruction counts do not depend on the machine's load.
#   bench/zarvocomp_gen2_stages.sh SOURCE.y4m [FRAMES [KBITS [WIDTH HEIGHT]]]
#     FRAMES default 2 (a key frame, then inter frames; only inter frames are counted),
#     KBITS default 5000 (at 30 frames a second), WIDTH HEIGHT a crop of the top left corner.
#   STAGES_WORK=scratch dir (default build/gen2enc-stages); STAGES_HASHES=1 only builds the driver
#   and prints its per-frame hashes with the plain and the fastest kernels on 1 and 8 threads.
#   The wavefront's scaling, whatever the machine's load: WAVEFRONT_THREADS=8 $STAGES_WORK/encode
#   SOURCE.y4m FRAMES KBITS 1 fast replays every pass on 8 threads from per-block processor times.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${STAGES_WORK:-$root/build/gen2enc-stages}
[ $# -gt 0 ] || { echo "usage: $0 SOURCE.y4m [FRAMES [KBITS [WIDTH HEIGHT]]]" >&2; exit 2; }
source_y4m=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
frames=${2:-2}
kbits=${3:-5000}
crop=(${4:-} ${5:-})
mkdir -p "$work/obj"

# 1. The native encoder core, the decoder it reconstructs with, and the driver.
cd "$root"
sources="$(ls zarvo/*.cpp zarvo/gen1/*.cpp zarvo/gen2/*.cpp zarvo/audio/*.cpp | grep -v -E '/rawfile.cpp|/sound.cpp')
  $(ls zarvocomp/gen2/*.cpp | grep -v gen2enc_context.cpp)
  fuzz/native/sound_native.cpp fuzz/native/platform_native.cpp foundation/switches.cpp
  zarvocomp/bits.cpp bench/zarvocomp_gen2_stages.cpp"
# Unaligned vector moves throughout, as the Windows build assembles them.
flags="-O2 -g -msse2 -mfpmath=sse -ffp-contract=off -Wa,-muse-unaligned-vector-move -std=c++17 -I. -Ifuzz/native/include -DNDEBUG"
objects=()
for s in $sources; do
  o=$work/obj/$(echo "$s" | tr / _).o
  extra=
  case $s in *ssse3*) extra=-mssse3 ;; *sse41*) extra=-msse4.1 ;; *sse3*) extra=-msse3 ;; *avx2*) extra=-mavx2 ;; esac
  if [ ! -f "$o" ] || [ "$s" -nt "$o" ] || [ -n "$(find zarvo zarvocomp foundation -name '*.h' -newer "$o" -print -quit)" ]; then
    g++ $flags $extra -c "$s" -o "$o" &
  fi
  objects+=("$o")
  # At most four compilers at a time: the machine is shared.
  while [ "$(jobs -rp | wc -l)" -ge 4 ]; do wait -n; done
done
wait
g++ -o "$work/encode" "${objects[@]}" -lpthread

if [ -n "${STAGES_HASHES:-}" ]; then
  for kernels in plain fast; do
    for threads in 1 8; do
      echo "== $kernels kernels, $threads threads"
      "$work/encode" "$source_y4m" "$frames" "$kbits" "$threads" "$kernels" "${crop[@]}"
    done
  done
  exit 0
fi
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 1; }

# 2. One callgrind run, counting only inside the frame encoder's core.
name=enc_${kbits}k_${frames}f${crop[0]:+_${crop[0]}x${crop[1]}}
out=$work/callgrind.$name
valgrind --tool=callgrind "--toggle-collect=ZarvoCompGen2EncodeFrameCore*" --callgrind-out-file="$out" \
  "$work/encode" "$source_y4m" "$frames" "$kbits" 1 fast "${crop[@]}" >"$work/$name.txt" 2>"$work/$name.log"
cat "$work/$name.txt"
# The key frame's own share, from a run of the key frame alone.
valgrind --tool=callgrind "--toggle-collect=ZarvoCompGen2EncodeFrameCore*" --callgrind-out-file="$out.key" \
  "$work/encode" "$source_y4m" 1 "$kbits" 1 fast "${crop[@]}" >/dev/null 2>&1

# 3. Inclusive instructions of each stage's functions per inter frame (the key frame's run taken off).
for f in "$out" "$out.key"; do
  callgrind_annotate --inclusive=yes --auto=no --threshold=100 "$f" 2>/dev/null >"$f.txt"
done
python3 - "$out.txt" "$out.key.txt" "$((frames - 1))" <<'PY' | sed "s|^|$name  |"
import re, sys
stages = [
    ("inter frame, whole core", r"^ZarvoCompGen2EncodeFrameCore\((?!.*lambda)"),
    ("source analysis (EvalPlanes)", r"^ZarvoCompGen2EvalPlanes\((?!.*lambda)"),
    ("half-pel planes", r"^ZarvoCompGen2BuildHalfPel\((?!.*lambda)"),
    ("block coder (EncodeBlock)", r"^ZarvoCompGen2EncodeBlock\((?!.*lambda)"),
    (" motion search (MotionSearch)", r"^ZarvoCompGen2MotionSearch\((?!.*lambda)"),
    ("  measured tries (MeasureVector)", r"MeasureVector(<\w+>)?\("),
    ("  whole-pel luma SAD", r"LumaCost<.*Sad16Area|QuarterCost<.*SadArea|PackedSadCost<"),
    ("  half-pel luma Hadamard", r"LumaCost<.*Hadamard16|QuarterCost<.*HadamardArea|TransformedCost<|SourceTransformSsse3\("),
    ("  chroma costs", r"ChromaCost(Sse2)?<|ChromaPairSse2\("),
    ("   of which compensation (Quarter8, ChromaSad)", r"Quarter8<|ChromaSad(Sse2|C)<|ChromaWide<|ChromaPairOf<"),
    (" residual mode (CodeInter)", r"^ZarvoCompGen2CodeInter\((?!.*lambda)"),
    (" intra tries (CodeIntra)", r"^ZarvoCompGen2CodeIntra\((?!.*lambda)"),
    (" plane coder, all modes (CodePlane)", r"^ZarvoCompGen2CodePlane\((?!.*lambda)"),
    ("Hadamard kernels, all callers", r"Hadamard16(Ssse3|Sse2|Avx2|C)\(|Activity16(Ssse3|Sse2|Avx2|C)\(|QuarterCost<.*HadamardArea|TransformedCost<|SourceTransformSsse3\("),
    ("SAD kernels, all callers", r"(Sad16|Sad8|MaskedSad)(Ssse3|Sse2|Avx2|C)\(|QuarterCost<.*SadArea|PackedSadCost<"),
    ("reconstruction (Reconstruct)", r"^ZarvoCompGen2Reconstruct\((?!.*lambda)"),
    ("frame finish (FinishFrame)", r"^ZarvoCompGen2FinishFrame\((?!.*lambda)"),
]
def load(path):
    total, by = 0, {}
    for line in open(path):
        m = re.match(r"\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(\S.*)", line)
        if not m or "=>" in line:
            continue
        n, name = int(m.group(1).replace(",", "")), m.group(2)
        if "PROGRAM TOTALS" in name:
            total = n
            continue
        # "file:function [binary]": code inlined from other files forms entries of their own, but
        # the entry of the function's own file already includes them: the largest entry counts.
        name = re.sub(r" \[[^\]]*\]$", "", name)
        name = re.sub(r"^[^ ]*?\.(cpp|h|c|cc|hpp):", "", name)
        by[name] = max(by.get(name, 0), n)
    return total, by
def stage(by, key):
    # Distinct functions matching (template instances, SIMD twins) add up.
    return sum(n for name, n in by.items() if re.search(key, name))
allt, allby = load(sys.argv[1])
keyt, keyby = load(sys.argv[2])
inter = max(1, int(sys.argv[3]))
whole = (stage(allby, stages[0][1]) - stage(keyby, stages[0][1])) / inter
print("%-44s %9.1fM  (%d inter frames)" % ("instructions per inter frame", whole / 1e6, inter))
for label, key in stages:
    v = (stage(allby, key) - stage(keyby, key)) / inter
    print("  %-42s %9.1fM %6.1f %%" % (label, v / 1e6, 100.0 * v / whole if whole else 0))
PY
