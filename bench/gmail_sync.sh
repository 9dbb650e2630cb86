#!/usr/bin/env bash
# The Gmail initial sync through dariv-hostd from the Gmail peer (1,000 threads of three messages,
# 30 ms per request) against the same thread reads, ten at a time, with nothing stored. Prints the
# ratio and the request count.
set -euo pipefail
build=$(cd "${1:?usage: bench/gmail_sync.sh BUILD_DIR}" && pwd)
# The unsanitised build of the host: the test build carries AddressSanitizer.
hostd="$build/dariv-hostd-bench"
[ -x "$hostd" ] || { echo "gmail_sync: $hostd not built" >&2; exit 1; }
cd "$(dirname "$0")/../web"
DARIV_HOSTD="$hostd" npx vitest run --config vitest.bench.config.ts bench/gmailSync.bench.ts --silent=false --reporter=dot 2>&1 | grep '^gmail_sync:'
