#!/usr/bin/env bash
# Typing latency (key press to the first task after the next frame, 300 keys, p50/p95) in the
# composers' rich-text editor holding a 200 KB reply with onChange wired as a composer wires it, in
# headless Chromium (Debian's, through playwright-core), against a plain contenteditable with the
# same HTML in the same page (the floor). Prints the ratio. The build folder argument is accepted
# like the other scripts'; the benchmark needs no host.
set -euo pipefail
. "$(dirname "$0")/lib/web_bench.sh"
need_chromium editor_typing
run_web_bench editor_typing bench/editorTyping.bench.ts CHROMIUM="$chromium"
