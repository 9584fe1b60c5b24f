#!/usr/bin/env bash
# Instructions per frame of the ProRes decoder by stage: builds the platform-free core natively
# with the product's code-generation flags (g++ -O2 -msse2 -ffp-contract=off; the pool on the
# sanitizer build's POSIX stand-in), decodes the 1080p benchmark frame on one worker under
# callgrind and sums the inclusive counts of each stage's functions.
#   bench/prores_stages.sh [FORMAT...]   (default b64a v210; STAGES_FRAMES=frames, default 2;
#                                         STAGES_BUILD=build dir, default build/stages; STAGES_SIZE="W H";
#                                         STAGES_SCALE=scale request, 2 = half size;
#                                         STAGES_CPU=feature word, default 1 = SSE2 (fixed-point
#                                         transform); single precision: 3 = 128-bit, 11 = AVX members,
#                                         15 = AVX2 members too (what this machine's callers get))
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STAGES_BUILD:-$root/build/stages}
frames=${STAGES_FRAMES:-2}
size=${STAGES_SIZE:-1920 1080}
cpu=${STAGES_CPU:-1}
formats=("$@")
[ ${#formats[@]} -gt 0 ] || formats=(b64a v210)
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }
mkdir -p "$build/obj"

# 1. The core, the stream generator and the driver, one object per source.
sources=$(find "$root/prores" -name '*.cpp' ! -path '*/threads/threads.cpp' | sort)
sources="$sources $root/fuzz/native/prores_threads_native.cpp $root/tests/prores/streamgen.cpp
         $root/bench/prores_stages.cpp"
flags=(-O2 -msse2 -mfpmath=sse -ffp-contract=off -g -std=c++17 -I"$root" -I"$root/fuzz/native/include"
       -I"$root/tests/prores" -isystem /usr/include/stb)
objects=()
for src in $sources; do
  obj=$build/obj/$(echo "${src#"$root"/}" | tr / _).o
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find "$root/prores" -name '*.h' -newer "$obj")" ]; then
    extra=(); case $src in *_avx2.cpp) extra=(-mavx2) ;; *_avx.cpp) extra=(-mavx) ;; esac
    g++ "${flags[@]}" "${extra[@]}" -c "$src" -o "$obj" &
  fi
  objects+=("$obj")
  while [ "$(jobs -rp | wc -l)" -ge 4 ]; do wait -n; done
done
wait
g++ -o "$build/prores_stages" "${objects[@]}" -lpthread

# 2. One callgrind run per format, the counts summed by stage (inclusive, per frame).
echo "ProRes stages, ${size/ /x} 4:2:2 benchmark frame, $frames frames, one worker, feature word $cpu (1 = SSE2, fixed-point transform; single precision: 3 = 128-bit, 11 = AVX, 15 = AVX2)"
echo "commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$root" diff --quiet 2>/dev/null || echo ' (with changes)')"
for format in "${formats[@]}"; do
  out=$build/callgrind.$format
  # shellcheck disable=SC2086
  valgrind --tool=callgrind --callgrind-out-file="$out" "$build/prores_stages" "$format" "$frames" $size "$cpu" 2>/dev/null |
    sed 's/^/  /'
  callgrind_annotate --inclusive=yes --auto=no --threshold=100 "$out" 2>/dev/null | awk -v n="$frames" -v f="$format" '
    # Inclusive counts: "1,234 (5.6%)  file:function [object]". A function with inlined code
    # appears once per source file; its largest line is its whole inclusive count.
    /^ *[0-9,]+ / {
      c = $1; gsub(",", "", c); c += 0
      name = $0; sub(/^ *[0-9,]+ *(\([^)]*\))? */, "", name); sub(/ \[[^]]*\]$/, "", name); sub(/^[^:]*:/, "", name)
      sub(/^void /, "", name); sub(/^\(anonymous namespace\)::/, "", name)
      if (name ~ /^(ProResRunSliceJob|ProResDecodeCoeffs|DecodeComponent|DecodeComponentsTogether|ProResIdct|ProResRows|Rows8<|ProResWriteRows|ProResDecodeSlice|RunLevelTable::RunLevelTable|DcTable::DcTable)/ &&
          c > count[name]) count[name] = c
    }
    END {
      for (k in count) {
        if (k ~ /^ProResRunSliceJob\(/) jobs += count[k]
        else if (k ~ /^ProResDecodeCoeffs\(/) entropy += count[k]
        else if (k ~ /^DecodeComponent\(/) component += count[k]
        else if (k ~ /^DecodeComponentsTogether\(/) together += count[k]
        else if (k ~ /^ProResIdct/) idct += count[k]
        else if (k ~ /^(ProResRows|Rows8<)/) rows += count[k]
        else if (k ~ /^(RunLevelTable|DcTable)::/) init += count[k]
        else if (k ~ /^ProResWriteRows\(/) second += count[k]
        else if (k ~ /^ProResDecodeSlice\(/) slice += count[k]
      }
      m = 1e6 * n
      printf "  %s, millions of instructions per frame (one-time table set-up left out):\n", f
      printf "    bit reading + entropy decoding (ProResDecodeCoeffs,\n      DecodeComponentsTogether)                            %7.1f\n", (entropy + together - init) / m
      printf "    component set-up (reader, copies)                      %7.1f\n", (component - entropy) / m
      printf "    dequantisation + inverse transform (ProResIdct*)       %7.1f\n", idct / m
      printf "    row kernels (ProResRows*)                              %7.1f\n", rows / m
      printf "    zeroing, slice headers, the slice loop                 %7.1f\n", (slice - component - together - idct - rows) / m
      printf "    second pass (ProResWriteRows)                          %7.1f\n", second / m
      printf "    rest of the slice jobs                                 %7.1f\n", (jobs - slice - second) / m
      printf "    total of the slice jobs (ProResRunSliceJob)            %7.1f\n", (jobs - init) / m
    }'
done
