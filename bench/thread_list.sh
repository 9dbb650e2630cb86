#!/usr/bin/env bash
# The mail list at 100,000 inbox threads in headless Chromium (Debian's, through playwright-core),
# the page's host bridge forwarded to dariv-hostd on a generated store: first paint of the inbox
# (page query included) and frame intervals of a steady scroll from top to end with every thread
# paged in (mean, p95), against a plain TanStack Virtual list of the same rows from the same host.
# Prints ratios.
set -euo pipefail
build=$(cd "${1:?usage: bench/thread_list.sh BUILD_DIR}" && pwd)
# The unsanitised build of the host: the test build carries AddressSanitizer.
hostd="$build/dariv-hostd-bench"
[ -x "$hostd" ] || { echo "thread_list: $hostd not built" >&2; exit 1; }
chromium=${CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || { echo "thread_list: $chromium missing (scripts/setup)" >&2; exit 1; }
cd "$(dirname "$0")/../web"
DARIV_HOSTD="$hostd" CHROMIUM="$chromium" npx vitest run --config vitest.bench.config.ts bench/threadList.bench.ts --silent=false --reporter=dot 2>&1 | grep '^thread_list:'
