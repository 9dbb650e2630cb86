#!/usr/bin/env bash
# The local step of an email action: 1,000 archives through executeEmailAction into dariv-hostd,
# each from the call until its label change and write-ahead queue row are committed, against a
# one-statement db_execute_batch round trip through the same bridge to the same host in the same
# run. Prints p50 and p95 of both and their ratio in round trips.
set -euo pipefail
build=$(cd "${1:?usage: bench/email_actions.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd email_actions "$build"
run_web_bench email_actions bench/emailActions.bench.ts DARIV_HOSTD="$hostd"
