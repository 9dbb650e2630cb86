#!/usr/bin/env bash
# The calendar's month view at 500 recurring series (load to first paint, against the series'
# expansion alone) and a week of 3,000 events (lanes, layout and first paint, against the same
# blocks at precomputed positions), in headless Chromium over dariv-hostd. Prints ratios.
set -euo pipefail
build=$(cd "${1:?usage: bench/calendar_views.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd calendar_views "$build"
need_chromium calendar_views
run_web_bench calendar_views bench/calendarViews.bench.ts DARIV_HOSTD="$hostd" CHROMIUM="$chromium"
