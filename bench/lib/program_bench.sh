# Sourced by the bench/*.sh whose Python script drives the whole program (the build's dariv) under
# Xvfb through the whole-program test harness; not a benchmark itself.

# run_program_bench NAME BUILD_DIR SCRIPT: runs SCRIPT with the harness's environment and prints its
# "NAME:" lines; on a failure, its output and the program's logs go to stderr and the benchmark fails.
run_program_bench() {
  local name=$1 build=$2 script=$3 app out
  app="$build/dariv"
  [ -x "$app" ] || { echo "$name: $app not built" >&2; exit 1; }
  command -v xvfb-run >/dev/null || { echo "$name: xvfb-run missing (scripts/setup)" >&2; exit 1; }
  out=$(mktemp -d)
  # shellcheck disable=SC2064 # the folder is this call's own
  trap "rm -rf '$out'" EXIT
  if DARIV_APP="$app" DARIV_E2E_OUT="$out" PYTHONDONTWRITEBYTECODE=1 \
    QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}" \
    python3 "$script" >"$out/stdout" 2>"$out/stderr"; then
    grep "^$name:" "$out/stdout"
  else
    cat "$out/stdout" "$out/stderr" "$out"/*.log >&2 2>/dev/null || true
    exit 1
  fi
}
