#!/usr/bin/env bash
# Runs one test program under wine64 for ctest (the 64-bit toolchain's emulator), its output passed
# through as it comes:
#   scripts/wine_test.sh PROGRAM.exe [args...]
# Wine ends a program now and then for reasons of its own, seen only on heavily loaded machines:
#  - the program ends with a failure status before writing one byte: Wine did not get it started
#    (before our code runs there is nothing of ours that could end it silently, and the test
#    environment keeps Wine's own messages off);
#  - the program is killed by SIGKILL: Wine's server kills a process whose Unix side is still
#    winding down a moment after its last thread ended, which under load catches programs that
#    have already finished and printed their verdict (seen: status 137 after "[  PASSED  ]").
# In either case the program runs once more, with Wine's error messages on; the runner says so on
# stderr and the second run's status stands. Any other failure is the program's own and stands.
set -uo pipefail
loader=${WINELOADER:-/usr/lib/wine/wine64}
log=$(mktemp "${TMPDIR:-/tmp}/velk_wine_test.XXXXXX") || exit 1
trap 'rm -f "$log"' EXIT
"$loader" "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" -eq 137 ] || { [ "$status" -ne 0 ] && [ ! -s "$log" ]; }; then
  echo "wine_test.sh: Wine ended ${1##*/} with status $status after $(wc -c < "$log") bytes of" \
    "output; running it once more with Wine's error messages on" >&2
  WINEDEBUG=-all,err+all "$loader" "$@"
  status=$?
fi
exit "$status"
