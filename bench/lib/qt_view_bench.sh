# Sourced by the bench/*.sh that drive the whole program's Qt view under Xvfb through
# frame_paint_bench; not a benchmark itself.

# need_qt_view_bench NAME BUILD_DIR: sets bin to frame_paint_bench (built if missing) and scratch
# to a folder removed on exit, or stops the benchmark NAME when the built pages or Xvfb are missing.
need_qt_view_bench() {
  local name=$1 build=$2 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  bin="$build/bench/frame_paint_bench"
  [ -x "$bin" ] || cmake --build "$build" --target frame_paint_bench >/dev/null
  [ -f "$root/web/dist/index.html" ] || { echo "$name: web/dist is not built (make web)" >&2; exit 1; }
  command -v xvfb-run >/dev/null || { echo "$name: xvfb-run missing (scripts/setup)" >&2; exit 1; }
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
}
