#!/usr/bin/env bash
# The move dialog over 5,000 folders in headless Chromium (Debian's, through playwright-core):
# opening it to the first paint of its tree, and one typed letter's filter to the repaint (p50,
# p95), against a plain list of the same names drawn in the same page (the floor); a virtualised
# list printed beside. Prints ratios. The build folder argument is accepted like the other
# scripts'; the benchmark needs no host.
set -euo pipefail
. "$(dirname "$0")/lib/web_bench.sh"
need_chromium move_dialog
run_web_bench move_dialog bench/moveDialog.bench.ts CHROMIUM="$chromium"
