#!/usr/bin/env bash
# Start-up with and without the main window's background services: the page load until the
# application calls close_splashscreen, in the Qt view of the whole program under Xvfb (the driver
# of frame_paint.sh), the two interleaved, twenty of each, the mean of their middle 80 % (a load's
# script takes one of two times, tens of milliseconds apart); first on a fresh database, then on
# the 100,000-message store search.sh generates (its search index left to rebuild, as after a
# migration). The services are switched off by the local-storage key
# "dariv:bench:rootServicesOff". Prints the ratio of each with the absolute figures beside. About
# five minutes.
set -euo pipefail
build=$(cd "${1:?usage: bench/startup_services.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/lib/web_bench.sh"
. "$here/bench/lib/qt_view_bench.sh"
need_qt_view_bench startup_services "$build"

# start LABEL HOME: the program started in a scratch home, measured, its line printed.
start() {
  local label=$1 home=$2
  mkdir -p "$home"
  [ -d "$home/web" ] || cp -r "$here/web/dist" "$home/web"
  mkdir -p -m 700 "$home/run"
  if HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
    QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}" \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$bin" "$home/web" "${DARIV_BENCH_ROUNDS:-20}" splash "$label" \
    >"$home/out" 2>"$home/log"; then
    grep '^startup_services:' "$home/out"
  else
    cat "$home/out" "$home/log" >&2
    exit 1
  fi
}

start "fresh database" "$scratch/fresh"
# The program made its database where it keeps it; the large store goes to the same place.
db=$(cd "$scratch/fresh/data" && find . -name dariv.db | head -1)
[ -n "$db" ] || { echo "startup_services: the program left no dariv.db" >&2; exit 1; }
mkdir -p "$scratch/large/data/$(dirname "$db")"
run_web_bench startup_services bench/startupStore.bench.ts DARIV_BENCH_STORE_OUT="$scratch/large/data/$db" >/dev/null
[ -s "$scratch/large/data/$db" ] || { echo "startup_services: the store was not written" >&2; exit 1; }
start "100,000 messages" "$scratch/large"
