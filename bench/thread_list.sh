#!/usr/bin/env bash
# The mail list at 100,000 inbox threads in headless Chromium (Debian's, through playwright-core),
# the page's host bridge forwarded to dariv-hostd on a generated store: first paint of the inbox
# (page query included) and frame intervals of a steady scroll from top to end with every thread
# paged in (mean, p95), against a plain TanStack Virtual list of the same rows from the same host.
# Prints ratios.
set -euo pipefail
build=$(cd "${1:?usage: bench/thread_list.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd thread_list "$build"
need_chromium thread_list
run_web_bench thread_list bench/threadList.bench.ts DARIV_HOSTD="$hostd" CHROMIUM="$chromium"
