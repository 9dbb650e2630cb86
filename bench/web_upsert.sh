#!/usr/bin/env bash
# 10,000 message upserts through the web application's database layer into dariv-hostd, against
# the same upserts by better-sqlite3 straight into a file with the same schema. Prints the ratio
# of median times (5 rounds each; the layer's time runs from the first collected statement to the
# host's answer).
set -euo pipefail
build=$(cd "${1:?usage: bench/web_upsert.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd web_upsert "$build"
run_web_bench web_upsert bench/upsertMessages.bench.ts DARIV_HOSTD="$hostd"
