#!/usr/bin/env bash
# Key-to-paint latency of "j" in the whole program (the build's dariv) under Xvfb: an inbox of 2,000
# threads, 200 presses sent as DevTools key events, each timed in the page from the key event to
# the frame that shows the next row active (p50, p95), against one animation frame at 60 Hz (the
# floor). Prints the ratios, and beside them a bare key's key-to-paint in the same view. About two
# minutes.
set -euo pipefail
build=$(cd "${1:?usage: bench/key_latency.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/program_bench.sh"
run_program_bench key_latency "$build" "$(dirname "$0")/key_latency.py"
