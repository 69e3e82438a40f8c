#!/usr/bin/env bash
# Runs every test binary of a build folder once as a whole (CTest runs each
# test alone), so a test that leaves process-wide state behind is seen.
# Usage: tools/test_whole.sh BUILD_DIR  (OpenGL binaries need a display).
set -uo pipefail
BUILD="${1:-build}"
JOBS=${VOREN_JOBS:-$(nproc)}
export VOREN_TEST_TMP="$(cd "$BUILD" && pwd)/testtmp"
mkdir -p "$VOREN_TEST_TMP"
LOGS="$(mktemp -d)"
trap 'rm -rf "$LOGS"' EXIT

run_one() {
  local bin="$1" logs="$2"
  local name; name="$(basename "$bin")"
  grep -qa -- gtest_brief "$bin" || return 0 # not a GoogleTest binary
  if "$bin" --gtest_brief=1 >"$logs/$name.log" 2>&1; then
    echo "ok      $name"
  else
    echo "FAILED  $name"; tail -40 "$logs/$name.log"; return 1
  fi
}
export -f run_one

status=0
# OpenGL binaries share the X server: one at a time, after the others.
find "$BUILD/bin" -maxdepth 1 -type f -name 'test_*' -perm -u+x ! -name '*_gl' | sort |
  xargs -P "$JOBS" -I{} bash -c 'run_one "$1" "$2"' _ {} "$LOGS" || status=1
for bin in $(find "$BUILD/bin" -maxdepth 1 -type f -name 'test_*_gl' -perm -u+x | sort); do
  run_one "$bin" "$LOGS" || status=1
done
exit $status
