#!/usr/bin/env bash
# 10,000 message upserts through the web application's database layer into dariv-hostd, against
# the same upserts by better-sqlite3 straight into a file with the same schema. Prints the ratio
# of median times (5 rounds each; the layer's time runs from the first collected statement to the
# host's answer).
set -euo pipefail
build=$(cd "${1:?usage: bench/web_upsert.sh BUILD_DIR}" && pwd)
# The unsanitised build of the host: the test build carries AddressSanitizer.
hostd="$build/dariv-hostd-bench"
[ -x "$hostd" ] || { echo "web_upsert: $hostd not built" >&2; exit 1; }
cd "$(dirname "$0")/../web"
DARIV_HOSTD="$hostd" npx vitest run --config vitest.bench.config.ts bench/upsertMessages.bench.ts --silent=false --reporter=dot 2>&1 | grep '^web_upsert:'
