#!/usr/bin/env bash
# The team-task outbox drained to the cloud peer: 1,000 queued task upserts sent in order over one
# WebSocket session, against 1,000 plain request/answer round trips of the same frame on the same
# session in the same run. Prints both totals and their ratio. Needs no build of the host; the
# build folder is taken for the same calling form as the other benchmarks.
set -euo pipefail
: "${1:?usage: bench/team_tasks.sh BUILD_DIR}"
. "$(dirname "$0")/lib/web_bench.sh"
run_web_bench team_tasks bench/teamTasks.bench.ts
