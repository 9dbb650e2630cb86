#!/usr/bin/env bash
# The Files view's mail-file list through the web layer and dariv-hostd, against Debian's sqlite3
# shell on the same generated store (100,000 attachments): the first page of 600 files and the
# whole list (p50, p95), against the statements the list sent, run in the shell with the same
# values. Prints ratios.
set -euo pipefail
build=$(cd "${1:?usage: bench/files.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd files "$build"
command -v sqlite3 >/dev/null || { echo "files: sqlite3 shell missing (scripts/setup)" >&2; exit 1; }
run_web_bench files bench/files.bench.ts DARIV_HOSTD="$hostd"
