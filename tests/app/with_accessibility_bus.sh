#!/usr/bin/env bash
# with_accessibility_bus.sh COMMAND [ARGS...]
# Runs COMMAND with a session bus and an accessibility (AT-SPI) bus of its own, its windows on
# a virtual X server under a window manager, with Qt's accessibility bridge on: what a screen
# reader reads can then be read through AT-SPI. Exits with COMMAND's status.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${TRAMSEL_SESSION_BUS:-}" ]; then
  exec env TRAMSEL_SESSION_BUS=1 dbus-run-session -- bash "$0" "$@"
fi
launcher=""
trap 'kill $launcher 2>/dev/null || true; wait 2>/dev/null || true' EXIT
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
for _ in $(seq 1 100); do
  address=$(dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress 2>/dev/null | sed -n 's/.*string "\(.*\)"/\1/p') || true
  [ -n "$address" ] && break
  sleep 0.1
done
[ -n "$address" ] || { echo "the accessibility bus did not start" >&2; exit 1; }
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
bash "$here/with_window_manager.sh" "$@"
