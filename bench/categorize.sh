#!/usr/bin/env bash
# The category pipeline and its computed write for 50,000 inbox threads through dariv-hostd,
# against the same two indexed reads and one upsert per thread sent straight through the same
# bridge in the same run. Prints the ratio of the better of two runs each (DARIV_BENCH_ROUNDS) and threads
# per second.
set -euo pipefail
build=$(cd "${1:?usage: bench/categorize.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd categorize "$build"
run_web_bench categorize bench/categorize.bench.ts DARIV_HOSTD="$hostd"
