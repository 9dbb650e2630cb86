#!/usr/bin/env bash
# The tasks section over 5,000 tasks (sorted "smart", grouped by due date) in headless Chromium over
# dariv-hostd: opening it to the first paint of its rows, and one typed letter of its search to the
# repaint (p50, p95), against the same titles read through the same host and drawn as a plain list
# in the same page (the floor). Prints ratios.
set -euo pipefail
build=$(cd "${1:?usage: bench/tasks_list.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd tasks_list "$build"
need_chromium tasks_list
run_web_bench tasks_list bench/tasksList.bench.ts DARIV_HOSTD="$hostd" CHROMIUM="$chromium"
