#!/usr/bin/env bash
# The IMAP sync's own share of an initial sync, against peers measured in the same run: the
# conversion and early threading of a 10,000-message inbox against its fetch through dariv-hostd from
# Dovecot (goal at most 0.5x), and threadMessages
# over 10,000 and 100,000 generated messages (reply chains up to 50 deep, a tenth joined by subject
# only) against one pass building a Map from identifier to message over the same input, with the
# growth of that ratio from 10,000 to 100,000 (linear when near 1). Runs every measurement of
# web/bench/imapThreading.bench.ts, so the parts of it that talk to a server go through the
# unsanitised host.
set -euo pipefail
build=$(cd "${1:?usage: bench/imap_threading.sh BUILD_DIR}" && pwd)
# The unsanitised build of the host: the test build carries AddressSanitizer.
hostd="$build/dariv-hostd-bench"
[ -x "$hostd" ] || { echo "imap_threading: $hostd not built" >&2; exit 1; }
cd "$(dirname "$0")/../web"
DARIV_HOSTD="$hostd" npx vitest run --config vitest.bench.config.ts bench/imapThreading.bench.ts --silent=false --reporter=dot 2>&1 | grep -o 'imap_threading:.*'
