#!/usr/bin/env bash
# Runs a command the way a desktop session would run the program, isolated from everything
# else: a fresh temporary HOME and XDG folders, a private session bus, an X server of its own on
# a free display, and a window manager (focus, iconify and taskbar hints need one).
set -euo pipefail
root=$(mktemp -d /tmp/knb-window-XXXXXX)
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  [ -n "${xserver:-}" ] && kill "$xserver" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

# Xvfb picks a free display itself and writes its number to the descriptor it is given.
mkfifo "$root/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$root/display" >/dev/null 2>&1 &
xserver=$!
read -r -t 20 number <"$root/display"
export DISPLAY=":$number"
openbox >/dev/null 2>&1 &
wm=$!
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
