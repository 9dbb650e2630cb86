#!/usr/bin/env bash
# Reclassifying an inbox through dariv-hostd: 20,000 inbox threads with the local pipeline only,
# against the per-thread reads of the same threads in the sqlite3 shell; and a smaller inbox with a
# model peer answering each batch in 300 ms, against the batches sent times 300 ms. Both in one
# run; prints each ratio with the absolute figures beside.
set -euo pipefail
build=$(cd "${1:?usage: bench/reclassify.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd reclassify "$build"
run_web_bench reclassify bench/reclassify.bench.ts DARIV_HOSTD="$hostd"
