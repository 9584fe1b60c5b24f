#!/usr/bin/env bash
# Checks scripts/wine_test.sh against a stand-in loader: which endings start a program once more,
# which stand, and that the second run has Wine's error messages on.
#   tests/support/wine_test_check.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in loader: "$1" names how each run ends, one word per run (silent66, passed-killed,
# failed1, quiet0, ok); every run appends its WINEDEBUG to the runs file.
cat > "$work/loader" <<'EOF'
#!/usr/bin/env bash
echo "${WINEDEBUG:-unset}" >> "$RUNS"
n=$(wc -l < "$RUNS")
set -- $1
shift $((n - 1))
case $1 in
  silent66) exit 66 ;;
  passed-killed) echo "[  PASSED  ] 6 tests."; kill -9 $$ ;;
  failed1) echo "[  FAILED  ] 1 test"; exit 1 ;;
  quiet0) exit 0 ;;
  ok) echo "[  PASSED  ] 6 tests."; exit 0 ;;
esac
EOF
chmod +x "$work/loader"

failures=0
# plan, expected status, expected runs, expected text in the output
check() {
  local plan=$1 want=$2 runs=$3 text=$4 out status
  export RUNS=$work/runs
  rm -f "$RUNS"
  out=$(WINELOADER=$work/loader WINEDEBUG=-all "$root/scripts/wine_test.sh" "$plan" 2>&1)
  status=$?
  local got
  got=$(wc -l < "$RUNS")
  if [ "$status" != "$want" ] || [ "$got" != "$runs" ] || [[ "$out" != *"$text"* ]]; then
    echo "FAILED: '$plan': status $status (want $want), runs $got (want $runs), output:"
    echo "$out"
    failures=$((failures + 1))
  fi
  if [ "$runs" = 2 ] && [ "$(sed -n 2p "$RUNS")" != "-all,err+all" ]; then
    echo "FAILED: '$plan': second run's WINEDEBUG is $(sed -n 2p "$RUNS")"
    failures=$((failures + 1))
  fi
}
check "silent66 ok" 0 2 "with status 66 after 0 bytes"
check "silent66 silent66" 66 2 "once more"
check "passed-killed ok" 0 2 "with status 137 after 22 bytes"
check "passed-killed passed-killed" 137 2 "once more"
check "failed1 ok" 1 1 "[  FAILED  ] 1 test"
check "quiet0 ok" 0 1 ""
check "ok silent66" 0 1 "[  PASSED  ] 6 tests."
[ "$failures" -eq 0 ] && echo "wine_test.sh: all cases hold"
exit "$failures"
