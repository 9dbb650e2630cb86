#!/usr/bin/env bash
# The IMAP library's response parser against libetpan's on one captured FETCH answer of 50,000
# messages with bodies from a private Dovecot (captured once, kept in the build folder).
set -euo pipefail
build=${1:?usage: bench/fetch_stream.sh BUILD_DIR}
here=$(cd "$(dirname "$0")/.." && pwd)
bin="$build/bench/fetch_stream_bench"
if [ ! -x "$bin" ]; then
  # libetpan's headers, unpacked rather than installed (see bench/CMakeLists.txt).
  etpan="$(cd "$build" && pwd)/bench/libetpan-dev"
  if [ ! -f "$etpan/usr/include/libetpan/libetpan.h" ]; then
    mkdir -p "$etpan"
    (cd "$etpan" && apt-get download libetpan-dev >/dev/null 2>&1 && dpkg -x libetpan-dev_*.deb .) ||
      { echo "fetch_stream: libetpan-dev could not be downloaded"; exit 0; }
  fi
  cmake -S "$here" -B "$build" -DDARIV_LIBETPAN_ROOT="$etpan" >/dev/null &&
    cmake --build "$build" --target fetch_stream_bench >/dev/null 2>&1 ||
    { echo "fetch_stream: not built (libetpan20 missing? scripts/setup)"; exit 0; }
fi
capture="$build/bench/fetch-50000.imap"
if [ ! -s "$capture" ]; then
  python3 "$here/scripts/peers/dovecot_peer.py" --messages 50000 --capture-fetch "$capture.part" >/dev/null
  mv "$capture.part" "$capture"
fi
exec "$bin" "$capture" 5
