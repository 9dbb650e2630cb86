#!/usr/bin/env bash
# The body pipeline of a message card (safety tip, style scoping, quote removal, sanitiser,
# remote-content gate, inline images, dark-theme colours, one serialisation) per message for
# generated 10 KB, 200 KB and 2 MB newsletters, light and dark, in headless Chromium (Debian's,
# through playwright-core), against DOMParser parsing the same HTML alone in the same page (the
# floor). Prints ratios. The build folder argument is accepted like the other scripts'; the
# benchmark needs no host.
set -euo pipefail
. "$(dirname "$0")/lib/web_bench.sh"
need_chromium card_body
run_web_bench card_body bench/cardBody.bench.ts CHROMIUM="$chromium"
