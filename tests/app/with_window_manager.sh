#!/usr/bin/env bash
# with_window_manager.sh COMMAND [ARGS...]
# Runs COMMAND on a virtual X server of its own, once the Openbox window manager has taken
# the screen, and exits with COMMAND's status. Tests use it where a window manager's frame
# matters: outer window sizes exist only under one. TRAMSEL_TEST_SCREEN sets the screen's size
# (default 1024x768).
set -euo pipefail
dir=$(mktemp -d)
xvfb="" wm=""
trap 'kill $wm $xvfb 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"' EXIT

# -displayfd picks a free display and tells its number once the server takes connections.
Xvfb -displayfd 3 -screen 0 "${TRAMSEL_TEST_SCREEN:-1024x768}x24" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
for _ in $(seq 1 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"

# Openbox runs its startup command once it manages the screen.
HOME="$dir" openbox --startup "touch $dir/managed" >"$dir/wm.log" 2>&1 &
wm=$!
for _ in $(seq 1 100); do [ -e "$dir/managed" ] && break; sleep 0.1; done
[ -e "$dir/managed" ] || { echo "openbox did not start" >&2; cat "$dir/wm.log" >&2; exit 1; }

QT_QPA_PLATFORM=xcb "$@"
