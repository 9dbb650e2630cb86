#!/usr/bin/env bash
# Thumbnail throughput of the Files view in headless Chromium (Debian's, through playwright-core),
# the page's host bridge forwarded to dariv-hostd: 200 images and 50 PDFs made into thumbnails
# from cached copies, against decoding and drawing the same images alone and pdf.js rendering the
# same pages alone, in the same page. Prints files a second and ratios.
set -euo pipefail
build=$(cd "${1:?usage: bench/file_thumbs.sh BUILD_DIR}" && pwd)
. "$(dirname "$0")/lib/web_bench.sh"
need_hostd file_thumbs "$build"
need_chromium file_thumbs
run_web_bench file_thumbs bench/fileThumbs.bench.ts DARIV_HOSTD="$hostd" CHROMIUM="$chromium"
