#!/bin/sh
# Runs a command beside a tray host (Debian's trayer) on the current display, and stops it after.
trayer --SetDockType true --expand false >/dev/null 2>&1 &
tray=$!
"$@"
status=$?
kill "$tray" 2>/dev/null
exit $status
