#!/usr/bin/env bash
# The recipient field's suggestions per keystroke through the web layer and dariv-hostd, against
# Debian's sqlite3 shell on the same generated store (1,000,000 messages from 20,000 people, an
# address book of those 20,000): every prefix of a word the address book fills and of one it does
# not (then the senders of all mail are searched too), p50 and p95, against the statements each
# keystroke sent, run in the shell with the same values. Prints ratios and our absolute p95.
set -euo pipefail
build=$(cd "${1:?usage: bench/recipient_suggest.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd recipient_suggest "$build"
command -v sqlite3 >/dev/null || { echo "recipient_suggest: sqlite3 shell missing (scripts/setup)" >&2; exit 1; }
run_web_bench recipient_suggest bench/recipientSuggest.bench.ts DARIV_HOSTD="$hostd"
