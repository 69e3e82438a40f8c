#!/usr/bin/env bash
# Runs every test binary of a build folder once as a whole (CTest runs each
# test alone), so a test that leaves process-wide state behind is seen.
# Usage: tools/test_whole.sh BUILD_DIR  (OpenGL binaries need a display).
# Each binary's output goes to BUILD_DIR/testlogs/whole/<binary>.log; for a
# failing binary the failing tests' names and their failure messages are shown.
#   VOREN_WHOLE_TIMEOUT  seconds one binary may take (default 3600)
set -uo pipefail
BUILD="${1:-build}"
JOBS=${VOREN_JOBS:-$(nproc)}
export VOREN_TEST_TMP="$(cd "$BUILD" && pwd)/testtmp"
export VOREN_WHOLE_TIMEOUT=${VOREN_WHOLE_TIMEOUT:-3600}
mkdir -p "$VOREN_TEST_TMP"
LOGS="$(cd "$BUILD" && pwd)/testlogs/whole"
rm -rf "$LOGS"
mkdir -p "$LOGS"

# The failures of a GoogleTest log: each failed test's name and messages
# (its output from its first "file:line: Failure" line, or its last 40 lines
# when it has none, to its "[  FAILED  ]" line), the test that was running
# when the binary ended without finishing it (a crash, a timeout) with its
# last 40 lines, and gtest's count of failed tests. Fails when the log names
# no failed test.
failures() {
  awk '
    function show(from, to,   i) {
      if (to - from >= 200) {
        for (i = from; i < from + 100; i++) print buf[i]
        print "... (" to - from - 199 " lines left out)"
        from = to - 99
      }
      for (i = from; i <= to; i++) print buf[i]
    }
    /^\[  FAILED  \] [0-9]+ tests?, listed below:/ { listing = 1 }
    listing { if ($0 ~ /^ *[0-9]+ FAILED TESTS?$/) count = $0; next }
    /^\[ RUN      \] / { running = $0; n = 0; start = 0; next }
    /^\[       OK \] / { running = ""; n = 0; start = 0; next }
    /^\[  FAILED  \] / {
      if (running != "") print running
      show(start ? start : (n > 40 ? n - 39 : 1), n)
      print; found = 1; running = ""; n = 0; start = 0; next
    }
    { buf[++n] = $0 }
    !start && (/: Failure$/ || /^C\+\+ exception/) { start = n }
    END {
      if (running != "") {
        print running
        print "    (the binary ended while this test ran; its last lines:)"
        show(n > 40 ? n - 39 : 1, n)
        found = 1
      }
      if (count != "") print count
      exit found ? 0 : 1
    }' "$1"
}
export -f failures

run_one() {
  local bin="$1" logs="$2"
  local name rc=0; name="$(basename "$bin")"
  grep -qa -- gtest_brief "$bin" || return 0 # not a GoogleTest binary
  timeout -k 30 "$VOREN_WHOLE_TIMEOUT" "$bin" >"$logs/$name.log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "ok      $name"
    return 0
  fi
  local why="exit status $rc"
  [ "$rc" -eq 124 ] && why="timed out after ${VOREN_WHOLE_TIMEOUT}s"
  [ "$rc" -gt 128 ] && [ "$rc" -ne 124 ] && why="killed by signal $((rc - 128))"
  echo "FAILED  $name ($why)"
  {
    echo "FAILED  $name ($why; log: $logs/$name.log)"
    if ! failures "$logs/$name.log" | sed 's/^/    /'; then
      echo "    (no test failure reported; last lines of the log:)"
      tail -n 40 "$logs/$name.log" | sed 's/^/    /'
    fi
  } >"$logs/$name.failed"
  return 1
}
export -f run_one

status=0
# OpenGL binaries share the X server: one at a time, after the others.
find "$BUILD/bin" -maxdepth 1 -type f -name 'test_*' -perm -u+x ! -name '*_gl' | sort |
  xargs -P "$JOBS" -I{} bash -c 'run_one "$1" "$2"' _ {} "$LOGS" || status=1
for bin in $(find "$BUILD/bin" -maxdepth 1 -type f -name 'test_*_gl' -perm -u+x | sort); do
  run_one "$bin" "$LOGS" || status=1
done
if [ "$status" -ne 0 ]; then
  echo
  echo "Failed tests:"
  cat "$LOGS"/*.failed
fi
exit $status
