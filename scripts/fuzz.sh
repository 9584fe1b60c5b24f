#!/usr/bin/env bash
# The sanitizer and fuzz command: builds the platform-free cores natively with clang's address and
# undefined-behaviour sanitizers (build/native), runs their unit tests, then every libFuzzer target
# for a bounded time, seeded by the tests' own writers, the regression inputs in fuzz/regressions
# and ../shared/testmedia. Any fault, failed check or failed test fails the run.
#   scripts/fuzz.sh [seconds per target]   (default 50)
#   scripts/fuzz.sh tests                  (the sanitizer unit tests only, no fuzzing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-50}
build=$root/build/native
work=$build/fuzzwork
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DVELK_NATIVE_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
[ "$seconds" = tests ] && exit 0

rm -rf "$work"
mkdir -p "$work"
"$build/fuzz/velk_fuzz_seeds" "$work/seeds" > /dev/null
# The shared test media's small files seed the whole-file reader as foreign bytes that must be
# refused cleanly, and the still-image and EXR/RLA readers by their extension (the imaging kit's
# target takes the format from a first byte).
media=$root/../shared/testmedia
if [ -d "$media" ]; then
  find "$media" -type f -size -64k ! -name '*.md' -exec cp {} "$work/seeds/zarvo_file/" \;
  mkdir -p "$work/seeds/kit_image" "$work/seeds/exr_file" "$work/seeds/rla_file" "$work/seeds/wav_header"
  n=0
  while IFS= read -r f; do
    n=$((n + 1))
    case "${f,,}" in
      *.bmp) code=0 ;; *.gif) code=1 ;; *.jpg|*.jpeg) code=2 ;; *.png) code=3 ;;
      *.tga) code=4 ;; *.tif|*.tiff) code=5 ;;
      *.exr) cp "$f" "$work/seeds/exr_file/$n"; continue ;;
      *.rla) cp "$f" "$work/seeds/rla_file/$n"; continue ;;
      *.wav) head -c 4096 "$f" > "$work/seeds/wav_header/$n"; continue ;;
      *) continue ;;
    esac
    { printf "\\$(printf '%03o' "$code")"; cat "$f"; } > "$work/seeds/kit_image/$n"
  done < <(find "$media" -type f -size -256k -o -type f -name "*.wav")
else
  echo "*** SKIPPED: test media absent, fuzzing without ../shared/testmedia" >&2
fi
declare -A execs
status=0
for target in "$build"/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  corpus=$work/corpus_$name
  mkdir -p "$corpus"
  dirs=("$corpus")
  for d in "$work/seeds/$name" "$root/fuzz/regressions/$name"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  echo "fuzzing $name for ${seconds}s"
  if (cd "$work" && TMPDIR=$work "$target" -max_total_time="$seconds" -seed=1 -rss_limit_mb=4096 \
        -max_len=1048576 -timeout=30 -print_final_stats=1 -artifact_prefix="$work/$name-" \
        "${dirs[@]}" > "$work/$name.log" 2>&1); then
    execs[$name]=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
  else
    status=1
    execs[$name]=FAILED
    tail -n 60 "$work/$name.log"
  fi
done
for name in "${!execs[@]}"; do
  printf '%-16s %s executions\n' "$name" "${execs[$name]}"
done | sort
exit $status
