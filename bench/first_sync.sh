#!/usr/bin/env bash
# The whole program's first sync of 10,000 INBOX messages (Dovecot on loopback, the build's dariv
# under Xvfb, the account added through the wizard): when the list's top rows first show the newest
# threads (goal: the newest 50 within 2 s), and the whole sync against mbsync with FSync yes on the
# same server in the same run. DARIV_BENCH_PROFILE=1 adds the page's self time by function. About
# two minutes.
set -euo pipefail
build=$(cd "${1:?usage: bench/first_sync.sh BUILD_DIR}" && pwd)
command -v mbsync >/dev/null || { echo "first_sync: mbsync missing (scripts/setup: isync)" >&2; exit 1; }
command -v dovecot >/dev/null || { echo "first_sync: dovecot missing (scripts/setup)" >&2; exit 1; }
. "$(dirname "$0")/lib/program_bench.sh"
run_program_bench first_sync "$build" "$(dirname "$0")/first_sync.py"
