#!/usr/bin/env bash
# The main window's frame in the Qt view: from the navigation to its first paint, against a static
# page of the same bundle size in the same view (the floor: loading, parsing and painting that many
# bytes). The program's own start-up runs under Xvfb with a scratch home, on a copy of web/dist;
# then the two pages take turns, and the medians of seven rounds are printed with their ratio.
# About half a minute.
set -euo pipefail
build=${1:?usage: bench/frame_paint.sh BUILD_DIR}
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/lib/qt_view_bench.sh"
need_qt_view_bench frame_paint "$build"
cp -r "$here/web/dist" "$scratch/web"
mkdir -m 700 "$scratch/run"
if HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run" \
  QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}" \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$bin" "$scratch/web" 7 >"$scratch/out" 2>"$scratch/log"; then
  grep '^frame_paint:' "$scratch/out"
else
  cat "$scratch/out" "$scratch/log" >&2
  exit 1
fi
