#!/usr/bin/env bash
# Runs one command inside the Windows test environment and tears down what it started:
#   scripts/winenv.sh BUILD_DIR command [args...]
# The environment is a Wine prefix inside the build tree (initialised once), a headless X display
# and an ALSA configuration whose default device is the null device, so that Direct3D, OpenGL and
# every sound output work on a machine without screen or sound card. One wineserver stays alive
# for the whole command, so each test process starts quickly.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR command [args...]" >&2; exit 2; }
build=$(mkdir -p "$1" && cd "$1" && pwd)
shift

export WINEPREFIX="$build/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINELOADER=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

cat > "$build/asound.conf" <<'ALSA'
</usr/share/alsa/alsa.conf>
pcm.!default { type null }
ctl.!default { type hw card 0 }
ALSA
export ALSA_CONFIG_PATH="$build/asound.conf"

xvfb_pid=
server_pid=
cleanup() {
  set +e
  if [ -n "$server_pid" ]; then
    "$wineserver" -k >/dev/null 2>&1
    wait "$server_pid" 2>/dev/null
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
}
trap cleanup EXIT INT TERM

# A display of our own: Xvfb picks a free number and writes it to the descriptor.
display_file="$build/xvfb.display"
rm -f "$display_file"
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp +extension GLX \
  9>"$display_file" >"$build/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb failed to start:" >&2; cat "$build/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$display_file" ] || { echo "Xvfb did not report a display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"

# One persistent wineserver for the prefix, unless one is already serving it.
mkdir -p "$WINEPREFIX"
"$wineserver" -f -p >/dev/null 2>&1 &
server_pid=$!
sleep 0.3
if ! kill -0 "$server_pid" 2>/dev/null; then
  server_pid=  # another session's server: leave it alone
fi

# Initialise the prefix once; on later runs start its services here all the same, so that they
# do not inherit (and hold open) the output pipes of the first test process.
boot_args=()
[ -f "$WINEPREFIX/.velk-ready" ] || boot_args=(-i)
"$WINELOADER" wineboot "${boot_args[@]}" >"$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log" >&2; exit 1; }
touch "$WINEPREFIX/.velk-ready"

set +e
"$@"
status=$?
exit $status
