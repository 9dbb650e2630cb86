#!/usr/bin/env bash
# The local step of an email action: 1,000 archives through executeEmailAction into dariv-hostd,
# each from the call until its label change and write-ahead queue row are committed, against a
# one-statement db_execute_batch round trip through the same bridge to the same host in the same
# run. Prints p50 and p95 of both and their ratio in round trips.
set -euo pipefail
build=$(cd "${1:?usage: bench/email_actions.sh BUILD_DIR}" && pwd)
# The unsanitised build of the host: the test build carries AddressSanitizer.
hostd="$build/dariv-hostd-bench"
[ -x "$hostd" ] || { echo "email_actions: $hostd not built" >&2; exit 1; }
cd "$(dirname "$0")/../web"
DARIV_HOSTD="$hostd" npx vitest run --config vitest.bench.config.ts bench/emailActions.bench.ts --silent=false --reporter=dot 2>&1 | grep '^email_actions:'
