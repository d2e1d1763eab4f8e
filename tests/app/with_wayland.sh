#!/usr/bin/env bash
# with_wayland.sh COMMAND [ARGS...]
# Runs COMMAND as a client of a headless Weston compositor of its own (1024 x 768) and exits
# with COMMAND's status. Under Wayland a window does not know where it stands on the screen.
set -euo pipefail
dir=$(mktemp -d)
chmod 700 "$dir"
compositor=""
trap 'kill $compositor 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"' EXIT
export XDG_RUNTIME_DIR="$dir"
weston --backend=headless-backend.so --width=1024 --height=768 --socket=wayland-tramsel \
  --idle-time=0 --no-config >"$dir/weston.log" 2>&1 &
compositor=$!
for _ in $(seq 1 100); do [ -S "$dir/wayland-tramsel" ] && break; sleep 0.1; done
[ -S "$dir/wayland-tramsel" ] || { echo "weston did not start" >&2; cat "$dir/weston.log" >&2; exit 1; }
unset DISPLAY
WAYLAND_DISPLAY=wayland-tramsel QT_QPA_PLATFORM=wayland "$@"
