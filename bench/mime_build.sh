#!/usr/bin/env bash
# buildRawEmail of a message with a 10 MB attachment and two 1 MB pasted images, against the
# platform's own btoa over the same message bytes in the same run (base64 of the whole message is
# the least a builder must do). Prints the ratio of median times. Needs no host: the build folder
# argument is taken like every other bench script's and not used.
set -euo pipefail
cd "$(dirname "$0")/../web"
npx vitest run --config vitest.bench.config.ts bench/mimeBuild.bench.ts --silent=false --reporter=dot 2>&1 | grep '^mime_build:'
