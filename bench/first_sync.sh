#!/usr/bin/env bash
# The whole program's first sync of 10,000 INBOX messages (Dovecot on loopback, the build's dariv
# under Xvfb, the account added through the wizard): when the list's top rows first show the newest
# threads (goal: the newest 50 within 2 s), and the whole sync against mbsync with FSync yes on the
# same server in the same run. DARIV_BENCH_PROFILE=1 adds the page's self time by function. About
# two minutes.
set -euo pipefail
build=$(cd "${1:?usage: bench/first_sync.sh BUILD_DIR}" && pwd)
app="$build/dariv"
[ -x "$app" ] || { echo "first_sync: $app not built" >&2; exit 1; }
command -v mbsync >/dev/null || { echo "first_sync: mbsync missing (scripts/setup: isync)" >&2; exit 1; }
command -v dovecot >/dev/null || { echo "first_sync: dovecot missing (scripts/setup)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if DARIV_APP="$app" DARIV_E2E_OUT="$out" PYTHONDONTWRITEBYTECODE=1 \
  QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}" \
  python3 "$(dirname "$0")/first_sync.py" >"$out/stdout" 2>"$out/stderr"; then
  grep '^first_sync:' "$out/stdout"
else
  cat "$out/stdout" "$out/stderr" "$out"/*.log >&2 2>/dev/null || true
  exit 1
fi
