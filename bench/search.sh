#!/usr/bin/env bash
# The message search through the web layer and dariv-hostd, against Debian's sqlite3 shell on the
# same generated store (100,000 messages in 30,000 threads over two accounts, Swedish and English
# words Zipf-distributed): four searches with an account (p50, p95) against each one's core
# statement, and the background rebuild of the full-text index against the same rebuild in the
# shell. Prints ratios.
set -euo pipefail
build=$(cd "${1:?usage: bench/search.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd search "$build"
command -v sqlite3 >/dev/null || { echo "search: sqlite3 shell missing (scripts/setup)" >&2; exit 1; }
run_web_bench search bench/search.bench.ts DARIV_HOSTD="$hostd"
