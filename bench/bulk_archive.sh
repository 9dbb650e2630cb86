#!/usr/bin/env bash
# A bulk archive of 500 threads while offline, as the main window runs it: each thread through
# useThreadActions' archive (ids read, label change and queue row written) into dariv-hostd,
# against the same host calls replayed straight through the bridge to a second host on a copy of
# the same mailbox (the floor). Prints totals, per-thread p50 and p95, and their ratios.
set -euo pipefail
build=$(cd "${1:?usage: bench/bulk_archive.sh BUILD_DIR}" && pwd)
# The unsanitised build of the host: the test build carries AddressSanitizer.
hostd="$build/dariv-hostd-bench"
[ -x "$hostd" ] || { echo "bulk_archive: $hostd not built" >&2; exit 1; }
cd "$(dirname "$0")/../web"
DARIV_HOSTD="$hostd" npx vitest run --config vitest.bench.config.ts bench/bulkArchive.bench.ts --silent=false --reporter=dot 2>&1 | grep '^bulk_archive:'
