#!/usr/bin/env bash
# A bulk archive of 500 threads while offline, as the main window runs it: each thread through
# useThreadActions' archive (ids read, label change and queue row written) into dariv-hostd,
# against the same host calls replayed straight through the bridge to a second host on a copy of
# the same mailbox (the floor). Prints totals, per-thread p50 and p95, and their ratios.
set -euo pipefail
build=$(cd "${1:?usage: bench/bulk_archive.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd bulk_archive "$build"
run_web_bench bulk_archive bench/bulkArchive.bench.ts DARIV_HOSTD="$hostd"
