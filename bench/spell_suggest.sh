#!/usr/bin/env bash
# spell_suggest for 1,000 misspelt words through the web layer and dariv-hostd, against
# `enchant-2 -a -d TAG` over the same words once per hunspell language, times summed. Prints the ratio.
set -euo pipefail
build=$(cd "${1:?usage: bench/spell_suggest.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd spell_suggest "$build"
command -v enchant-2 >/dev/null || { echo "spell_suggest: enchant-2 missing (scripts/setup)" >&2; exit 1; }
run_web_bench spell_suggest bench/spellSuggest.bench.ts DARIV_HOSTD="$hostd" DARIV_BENCH_WORDS="${DARIV_BENCH_WORDS:-1000}"
