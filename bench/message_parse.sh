#!/usr/bin/env bash
# Message parsing: parse_fetched_message against GMime's bare parse of the same generated messages
# (plain, alternative, HTML-only, mixed with attachments). Prints both rates and their time ratio.
set -euo pipefail
build=${1:?usage: bench/message_parse.sh BUILD_DIR}
bin="$build/bench/message_parse_bench"
[ -x "$bin" ] || cmake --build "$build" --target message_parse_bench >/dev/null
exec "$bin" 4000 5
