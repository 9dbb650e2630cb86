#!/usr/bin/env bash
# One month of a calendar with 1,000 weekly and monthly series in zones with daylight saving and
# 10,000 single events: getExpandedEventsInRange through the web layer into dariv-hostd, against
# the same three range reads with no expansion through the same layer and host in the same run.
# Prints the medians and their ratio.
set -euo pipefail
build=$(cd "${1:?usage: bench/calendar_expand.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd calendar_expand "$build"
run_web_bench calendar_expand bench/calendarExpand.bench.ts DARIV_HOSTD="$hostd"
