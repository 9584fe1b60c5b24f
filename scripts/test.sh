#!/usr/bin/env bash
# The test command: installs what is missing, builds both programs, and runs every test
# executable under wine64 with a headless display and a silent sound device.
#   scripts/test.sh [ctest arguments...]   e.g. scripts/test.sh -R test_platform
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" all
"$root/scripts/winenv.sh" "$root/build/x64" \
  ctest --test-dir "$root/build/x64" --output-on-failure -j "$(nproc)" "$@"
