#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: the full build (widget tests
# offscreen, OpenGL tests under Xvfb), then the Qt-free core tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the fuzz targets. Every
# stage runs even when an earlier one failed (the tests of a build that failed
# fail with it); a summary of the stages ends the output, and the exit status
# is non-zero when any stage failed.
#   VOREN_STAGES        the stages to run, comma or space separated (default
#                       all): setup layers build ctest whole asan-build
#                       asan-ctest fuzz
#   VOREN_SKIP_ASAN=1   leaves out the two sanitizer stages
#   VOREN_SKIP_FUZZ=1   leaves out the fuzz stage
#   VOREN_TEST_TIMEOUT  seconds one CTest test may take (default 900; 1800
#                       under the sanitizers)
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
JOBS=${VOREN_JOBS:-$(nproc)}
TIMEOUT=${VOREN_TEST_TIMEOUT:-900}
ASAN_TIMEOUT=${VOREN_TEST_TIMEOUT:-1800}
ALL_STAGES="setup layers build ctest whole asan-build asan-ctest fuzz"
WANTED=" $(echo "${VOREN_STAGES:-$ALL_STAGES}" | tr ',' ' ') "
for s in $WANTED; do
  case " $ALL_STAGES " in *" $s "*) ;; *) echo "tools/test.sh: unknown stage '$s' (stages: $ALL_STAGES)" >&2; exit 2 ;; esac
done
[ "${VOREN_SKIP_ASAN:-0}" = 1 ] && WANTED=${WANTED/ asan-build / } && WANTED=${WANTED/ asan-ctest / }
[ "${VOREN_SKIP_FUZZ:-0}" = 1 ] && WANTED=${WANTED/ fuzz / }

declare -A RESULT=()
SUMMARY=()
# stage NAME NEEDS COMMAND...: runs COMMAND as stage NAME unless it is not
# wanted; fails it without running when the stage NEEDS failed.
stage() {
  local name=$1 needs=$2 rc=0 start=$SECONDS
  shift 2
  case "$WANTED" in *" $name "*) ;; *) return 0 ;; esac
  if [ -n "$needs" ] && [ "${RESULT[$needs]:-}" = FAILED ]; then
    RESULT[$name]=FAILED
    SUMMARY+=("$(printf '%-7s %-11s %7s  not run: %s failed' FAILED "$name" - "$needs")")
    echo "==== $name: not run, $needs failed"
    return 0
  fi
  echo "==== $name"
  "$@" || rc=$?
  local took=$((SECONDS - start)) result=ok
  [ "$rc" -eq 0 ] || result=FAILED
  RESULT[$name]=$result
  SUMMARY+=("$(printf '%-7s %-11s %4d:%02d' "$result" "$name" $((took / 60)) $((took % 60)))")
  echo "==== $name: $result"
}

summary() {
  local status=0 line
  echo
  echo "==== Summary (stage, minutes:seconds)"
  for line in "${SUMMARY[@]}"; do
    echo "$line"
    case $line in FAILED*) status=1 ;; esac
  done
  [ "$status" -eq 0 ] && echo "All stages passed." || echo "Some stages FAILED."
  return $status
}

# Ctrl-C ends the whole command, not just the stage that runs.
trap 'echo; echo "tools/test.sh: interrupted"; summary; exit 130' INT TERM

stage setup "" bash tools/setup.sh
# No subsystem includes or links a higher one.
stage layers "" python3 tools/check_layers.py
stage build "" env VOREN_BUILD_DIR=build bash tools/build.sh
stage ctest build xvfb-run -a ctest --test-dir build --output-on-failure -j "$JOBS" --timeout "$TIMEOUT"
# Each test binary once as a whole as well: no test may rely on running alone.
stage whole build xvfb-run -a bash tools/test_whole.sh build
stage asan-build "" env VOREN_BUILD_DIR=build-asan bash tools/build.sh -DVOREN_SANITIZE=ON -DVOREN_GUI=OFF \
  -DVOREN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
stage asan-ctest asan-build env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout "$ASAN_TIMEOUT"
# Short libFuzzer runs of the file readers (clang).
stage fuzz "" bash tools/fuzz.sh

summary
