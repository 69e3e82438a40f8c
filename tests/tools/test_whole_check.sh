#!/usr/bin/env bash
# tools/test_whole.sh over a build folder of stand-in test binaries: a failing
# binary is shown by its failing tests' names and messages, a crash by the test
# that was running, and the output of passing tests stays out.
# Usage: test_whole_check.sh SOURCE_DIR
set -uo pipefail
SRC=$1
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
mkdir -p "$DIR/bin"
fake() { # fake NAME BODY: an executable that the script takes for a GoogleTest binary (--gtest_brief)
  printf '#!/usr/bin/env bash\n# --gtest_brief\n%s\n' "$2" >"$DIR/bin/$1"
  chmod +x "$DIR/bin/$1"
}
fake test_good 'echo "[ RUN      ] Good.Passes"; echo "chatter of a passing test"; echo "[       OK ] Good.Passes (1 ms)"'
fake test_bad 'cat <<"LOG"
[==========] Running 3 tests from 1 test suite.
[ RUN      ] Bad.PassesFirst
noise of the passing test
[       OK ] Bad.PassesFirst (0 ms)
[ RUN      ] Bad.Fails
output before the failure
/src/bad_test.cpp:12: Failure
Expected equality of these values:
  row
    Which is: " Not responding!"
[  FAILED  ] Bad.Fails (3 ms)
[ RUN      ] Bad.AlsoPasses
[       OK ] Bad.AlsoPasses (0 ms)
[==========] 3 tests from 1 test suite ran. (3 ms total)
[  PASSED  ] 2 tests.
[  FAILED  ] 1 test, listed below:
[  FAILED  ] Bad.Fails

 1 FAILED TEST
LOG
exit 1'
fake test_crash 'echo "[ RUN      ] Crash.Dies"; echo "last words"; kill -SEGV $$'

out=$(VOREN_JOBS=2 bash "$SRC/tools/test_whole.sh" "$DIR" 2>&1)
rc=$?
status=0
check() { # check TEXT WANTED(1 present / 0 absent)
  if grep -qF -- "$1" <<<"$out"; then has=1; else has=0; fi
  if [ "$has" != "$2" ]; then
    echo "expected $([ "$2" = 1 ] && echo "" || echo "no ")'$1' in the output"
    status=1
  fi
}
[ "$rc" -ne 0 ] || { echo "a failing binary must fail the stage"; status=1; }
check "ok      test_good" 1
check "FAILED  test_bad" 1
check "[ RUN      ] Bad.Fails" 1
check "/src/bad_test.cpp:12: Failure" 1
check 'Which is: " Not responding!"' 1
check "[  FAILED  ] Bad.Fails (3 ms)" 1
check " 1 FAILED TEST" 1
check "output before the failure" 0
check "noise of the passing test" 0
check "chatter of a passing test" 0
check "FAILED  test_crash (killed by signal 11" 1
check "[ RUN      ] Crash.Dies" 1
check "last words" 1
[ -s "$DIR/testlogs/whole/test_bad.log" ] || { echo "the full log must be kept"; status=1; }
[ "$status" -eq 0 ] && [ -z "${SHOW:-}" ] || printf '%s\n' "---- output:" "$out"
exit $status
