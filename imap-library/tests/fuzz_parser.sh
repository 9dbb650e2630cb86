#!/usr/bin/env bash
# Builds the parser's libFuzzer target with clang (ASan + UBSan) and runs it for a bounded time,
# seeded with the captured transcripts and the hand-written cases.
# Usage: fuzz_parser.sh <build-dir> <seconds>
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$1/fuzz
seconds=${2:-20}
mkdir -p "$out/corpus"
"$here/../scripts/build-fuzzer" "$out/fuzz_response_parser" "-I$here/src" "" \
  "$here/src/parse/response_parser.cpp" "$here/src/parse/fuzz_response_parser.cpp"
cp "$here"/tests/data/corpus/* "$out/corpus/"
python3 - "$here/tests/data/parse_cases.txt" "$out/corpus" <<'PY'
import sys, codecs
for n, line in enumerate(open(sys.argv[1], encoding="utf-8")):
    if line.startswith("in: "):
        data = codecs.escape_decode(line[4:].rstrip("\n").encode())[0]
        open("%s/case-%d" % (sys.argv[2], n), "wb").write(data)
PY
"$out/fuzz_response_parser" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "$out/corpus" 2>&1 | tail -15
