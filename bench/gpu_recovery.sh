#!/usr/bin/env bash
# The UI thread's share of one black-frame check of the main view (1280 × 800, 1920 × 1080,
# 3840 × 2160, all black: the full walk) against a bare grab of the same view, medians of seven
# rounds, under Xvfb; the recovery thread's time beside. About half a minute.
set -euo pipefail
build=${1:?usage: bench/gpu_recovery.sh BUILD_DIR}
bin="$build/bench/gpu_recovery_bench"
[ -x "$bin" ] || cmake --build "$build" --target gpu_recovery_bench >/dev/null
command -v xvfb-run >/dev/null || { echo "gpu_recovery: xvfb-run missing (scripts/setup)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
if HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run" \
  QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}" \
  xvfb-run -a -s "-screen 0 3840x2160x24" "$bin" "$scratch" 7 >"$scratch/out" 2>"$scratch/log"; then
  grep '^gpu_recovery:' "$scratch/out"
else
  cat "$scratch/out" "$scratch/log" >&2
  exit 1
fi
