#!/usr/bin/env bash
# "j" held for 3 s at 33 Hz over an inbox of 2,000 threads in headless Chromium (Debian's, through
# playwright-core), the page's host bridge forwarded to dariv-hostd on a generated store: React
# commits per animation frame and the p95 frame interval of the selection model (steps summed per
# frame), against the same page selecting the next thread on every key press. Prints ratios.
set -euo pipefail
build=$(cd "${1:?usage: bench/select_keys.sh BUILD_DIR}" && pwd)
# The unsanitised build of the host: the test build carries AddressSanitizer.
hostd="$build/dariv-hostd-bench"
[ -x "$hostd" ] || { echo "select_keys: $hostd not built" >&2; exit 1; }
chromium=${CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || { echo "select_keys: $chromium missing (scripts/setup)" >&2; exit 1; }
cd "$(dirname "$0")/../web"
DARIV_HOSTD="$hostd" CHROMIUM="$chromium" npx vitest run --config vitest.bench.config.ts bench/selectKeys.bench.ts --silent=false --reporter=dot 2>&1 | grep '^select_keys:'
