#!/usr/bin/env bash
# Configures and builds both programs: build/x64 (VelkVideo64, tests, benchmarks) and
# build/x86 (VelkVideo32 and the 32-bit build of the shared code, tests linked but not run).
#   scripts/build.sh [x64|x86|all]   (default all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
build_one() {
  local dir=$1 toolchain=$2
  cmake -S "$root" -B "$root/build/$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" >/dev/null
  cmake --build "$root/build/$dir" -j "$(nproc)"
}
case $what in
  x64) build_one x64 toolchain-x86_64-w64-mingw32.cmake ;;
  x86) build_one x86 toolchain-i686-w64-mingw32.cmake ;;
  all) build_one x64 toolchain-x86_64-w64-mingw32.cmake
       build_one x86 toolchain-i686-w64-mingw32.cmake ;;
  *) echo "usage: $0 [x64|x86|all]" >&2; exit 2 ;;
esac
