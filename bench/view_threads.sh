#!/usr/bin/env bash
# The mail list's data hook through the web layer, React and dariv-hostd, against Debian's sqlite3
# shell on the same generated store (200,000 threads, 1,000,000 messages): the first load and a
# refresh of a 500-thread inbox page with its grouped sender query (p50, p95), against the two
# statements the hook sent, run in the shell with the same values. Prints ratios.
set -euo pipefail
build=$(cd "${1:?usage: bench/view_threads.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd view_threads "$build"
command -v sqlite3 >/dev/null || { echo "view_threads: sqlite3 shell missing (scripts/setup)" >&2; exit 1; }
run_web_bench view_threads bench/viewThreads.bench.ts DARIV_HOSTD="$hostd"
