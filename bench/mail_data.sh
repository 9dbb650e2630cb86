#!/usr/bin/env bash
# The mail data modules through the web layer and dariv-hostd, against SQLite used directly in the
# same run: a sync's writes of 10,000 messages in 2,000 threads (peer: better-sqlite3 running the
# statements the host received, with the same commits) and four list reads on a store of 100,000
# threads (peer: the sqlite3 shell running the same statements on the same file). Prints ratios.
set -euo pipefail
build=$(cd "${1:?usage: bench/mail_data.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd mail_data "$build"
command -v sqlite3 >/dev/null || { echo "mail_data: sqlite3 shell missing (scripts/setup)" >&2; exit 1; }
run_web_bench mail_data bench/mailData.bench.ts DARIV_HOSTD="$hostd"
