#!/usr/bin/env bash
# The IMAP sync engine through dariv-hostd against a private Dovecot with 10,000 messages (reply
# chains, ~2 KB bodies), in INBOX (run A) and in another folder (run B): the initial sync into a
# fresh database against the bare host calls it makes and against mbsync (FSync no / yes), and a
# delta pass with nothing new against the bare calls such a pass needs, and one after 1,000 read marks
# and 500 expunges against the bare calls that learn the same; the same through the sync manager,
# whose passes with nothing new take turns with the engine's delta pass alone and the bare calls on
# one store, host and server (p50 and p95 of each, a warm-up round left out). Prints ratios.
set -euo pipefail
build=$(cd "${1:?usage: bench/imap_sync.sh BUILD_DIR}" && pwd)
# The unsanitised build of the host: the test build carries AddressSanitizer.
hostd="$build/dariv-hostd-bench"
[ -x "$hostd" ] || { echo "imap_sync: $hostd not built" >&2; exit 1; }
command -v mbsync >/dev/null || { echo "imap_sync: mbsync missing (scripts/setup: isync)" >&2; exit 1; }
command -v dovecot >/dev/null || { echo "imap_sync: dovecot missing (scripts/setup)" >&2; exit 1; }
cd "$(dirname "$0")/../web"
DARIV_HOSTD="$hostd" npx vitest run --config vitest.bench.config.ts bench/imapSync.bench.ts --silent=false --reporter=dot 2>&1 | grep '^imap_sync:'
