#!/usr/bin/env bash
# A new message with 25 MB of attachments, from the send hook's sendNew until the SMTP server has
# taken the end of its DATA, through dariv-hostd, against Python's smtplib sending the same bytes to
# the same server (the floor). Prints the medians and their ratio.
set -euo pipefail
build=$(cd "${1:?usage: bench/send_attachments.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd send_attachments "$build"
command -v python3 >/dev/null || { echo "send_attachments: python3 missing (scripts/setup)" >&2; exit 1; }
run_web_bench send_attachments bench/sendAttachments.bench.ts DARIV_HOSTD="$hostd"
