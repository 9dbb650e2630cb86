#!/bin/sh
# Runs a command on the current display beside what a desktop gives its windows: a window manager,
# when xfwm4 is installed (a frameless window hands its moves and resizes to one, and without one
# they never start), and a tray host (trayer). The display's name and its authority file (xvfb-run's)
# go to the file $1 first, one a line, for the test's own tools on the same display. Everything
# started here ends with the test's process group.
display_file=$1
shift
printf '%s\n%s\n' "$DISPLAY" "${XAUTHORITY:-}" > "$display_file.part" && mv "$display_file.part" "$display_file"
if command -v xfwm4 >/dev/null 2>&1; then
  xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &
  # Up once it names itself on the root window; a window mapped before that would still be
  # adopted, but its first placement would not be the window manager's.
  tries=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    tries=$((tries + 1))
    [ "$tries" -gt 100 ] && break
    sleep 0.05
  done
fi
trayer --SetDockType true --expand false >/dev/null 2>&1 &
exec "$@"
