#!/usr/bin/env bash
# Builds the message parser's libFuzzer target with clang (ASan + UBSan) and runs it for a bounded
# time, seeded with the .eml fixtures of the unit tests.
# Usage: fuzz_message_parse.sh <build-dir> <seconds>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1/fuzz-mime
seconds=${2:-20}
mkdir -p "$out/corpus"
# GMime's own objects are not instrumented: the target checks our code over them. Leak detection
# stays off because GMime keeps process-wide caches (charset maps, iconv descriptors).
"$root/scripts/build-fuzzer" "$out/fuzz_message_parse" \
  "-I$root/src -I$root/imap-library/src $(pkg-config --cflags gmime-3.0 spdlog)" \
  "$(pkg-config --libs gmime-3.0 spdlog)" \
  "$root/tests/fuzz/fuzz_message_parse.cpp" \
  "$root/src/imap/client/message_parse.cpp" "$root/src/imap/client/mime/mime_message.cpp" \
  "$root/src/imap/client/mime/charset.cpp" "$root/src/imap/client/mime/content_decode.cpp" \
  "$root/src/imap/client/mime/encoded_words.cpp" \
  "$root/src/imap/client/mime/section_map.cpp" "$root/src/imap/client/mime/snippet.cpp" \
  "$root/src/imap/client/mime/text_html.cpp" "$root/src/lib/text.cpp" "$root/src/lib/logging.cpp" \
  "$root/imap-library/src/log.cpp" "$root/src/lib/paths.cpp"
cp "$root"/tests/data/mime/*.eml "$out/corpus/"
ASAN_OPTIONS=detect_leaks=0 "$out/fuzz_message_parse" -max_total_time="$seconds" -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 "$out/corpus" 2>&1 | tail -15
