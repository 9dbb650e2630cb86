#!/usr/bin/env bash
# The earlier mail list's first page (the inbox's 50 threads: the page query, then the labels of
# the page's threads in one query) through the web layer and dariv-hostd on 100,000 threads, against one statement that
# answers the same rows with their labels grouped, in Debian's sqlite3 shell on the same file.
# Prints the ratio, p50 and p95, with the absolute figures beside.
set -euo pipefail
build=$(cd "${1:?usage: bench/mail_list.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd mail_list "$build"
command -v sqlite3 >/dev/null || { echo "mail_list: sqlite3 shell missing (scripts/setup)" >&2; exit 1; }
run_web_bench mail_list bench/mailList.bench.ts DARIV_HOSTD="$hostd"
