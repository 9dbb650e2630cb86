#!/usr/bin/env bash
# Key-to-paint latency of "j" in the whole program (the build's dariv) under Xvfb: an inbox of 2,000
# threads, 200 presses sent as DevTools key events, each timed in the page from the key event to
# the frame that shows the next row active (p50, p95), against one animation frame at 60 Hz (the
# floor). Prints the ratios, and beside them a bare key's key-to-paint in the same view. About two
# minutes.
set -euo pipefail
build=$(cd "${1:?usage: bench/key_latency.sh BUILD_DIR}" && pwd)
app="$build/dariv"
[ -x "$app" ] || { echo "key_latency: $app not built" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "key_latency: xvfb-run missing (scripts/setup)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if DARIV_APP="$app" DARIV_E2E_OUT="$out" PYTHONDONTWRITEBYTECODE=1 \
  QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}" \
  python3 "$(dirname "$0")/key_latency.py" >"$out/stdout" 2>"$out/stderr"; then
  grep '^key_latency:' "$out/stdout"
else
  cat "$out/stdout" "$out/stderr" "$out"/*.log >&2 2>/dev/null || true
  exit 1
fi
