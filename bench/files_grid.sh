#!/usr/bin/env bash
# The Files view's grid at 100,000 files in headless Chromium (Debian's, through playwright-core),
# the page's host bridge forwarded to dariv-hostd on a generated store: first paint of the grid
# (its list load included) and frame intervals of a steady scroll from top to end (mean, p95),
# against a plain TanStack Virtual list of the same rows from the same host. Prints ratios.
set -euo pipefail
build=$(cd "${1:?usage: bench/files_grid.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd files_grid "$build"
need_chromium files_grid
run_web_bench files_grid bench/filesGrid.bench.ts DARIV_HOSTD="$hostd" CHROMIUM="$chromium"
