#!/usr/bin/env bash
# The Microsoft 365 initial sync through dariv-hostd from the Graph peer (20,000 messages in 30
# folders, 50 ms per request) against the same page requests through the host's fetch two at a
# time with nothing stored. Prints the ratio and the request count.
set -euo pipefail
build=$(cd "${1:?usage: bench/graph_sync.sh BUILD_DIR}" && pwd)
# The unsanitised build of the host: the test build carries AddressSanitizer.
hostd="$build/dariv-hostd-bench"
[ -x "$hostd" ] || { echo "graph_sync: $hostd not built" >&2; exit 1; }
cd "$(dirname "$0")/../web"
DARIV_HOSTD="$hostd" npx vitest run --config vitest.bench.config.ts bench/graphSync.bench.ts --silent=false --reporter=dot 2>&1 | grep '^graph_sync:'
