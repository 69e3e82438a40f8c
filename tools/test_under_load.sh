#!/usr/bin/env bash
# Runs the test command (tools/test.sh) while stress-ng keeps every CPU busy
# three times over, so that a test relying on an idle machine fails here and
# not only now and then in CI. The load stops when this script ends, also on
# a failure or Ctrl-C, and (through a watchdog) when the script is killed.
# Usage: tools/test_under_load.sh [--tests]
#   --tests             only the ctest and whole-binary stages, on the build
#                       folder build/ as it is
#   VOREN_LOAD_FACTOR   stress-ng CPU workers per CPU (default 3)
# Other settings (VOREN_STAGES, VOREN_JOBS, VOREN_SKIP_ASAN, ...) pass on to
# tools/test.sh; the time one CTest test may take is 3600 s unless
# VOREN_TEST_TIMEOUT says otherwise.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
case "${1:-}" in
  "") ;;
  --tests) export VOREN_STAGES="ctest whole" ;;
  *) echo "usage: tools/test_under_load.sh [--tests]" >&2; exit 2 ;;
esac
command -v stress-ng >/dev/null || bash tools/setup.sh || exit 1
export VOREN_TEST_TIMEOUT=${VOREN_TEST_TIMEOUT:-3600}
CPUS=$(nproc)
WORKERS=$((${VOREN_LOAD_FACTOR:-3} * CPUS))
STATE="$(mktemp -d)"

# The load, under a watchdog that stops it when this script is gone.
bash -c '
  stress-ng --cpu "$1" --timeout 0 --quiet &
  s=$!
  echo "$s" >"$3/stress.pid"
  trap "kill -TERM $s 2>/dev/null; wait $s; exit 0" TERM
  while kill -0 "$2" 2>/dev/null && kill -0 "$s" 2>/dev/null; do sleep 2 & wait $!; done
  kill -TERM "$s" 2>/dev/null; wait "$s"' _ "$WORKERS" "$$" "$STATE" &
WATCHDOG=$!
# The 1-minute load average every 10 s.
bash -c 'while kill -0 "$1" 2>/dev/null; do cut -d" " -f1 /proc/loadavg >>"$2/load"; sleep 10; done' \
  _ "$$" "$STATE" &
SAMPLER=$!
START=$SECONDS

stop_load() {
  kill -TERM "$WATCHDOG" "$SAMPLER" 2>/dev/null
  local i
  for i in $(seq 100); do kill -0 "$WATCHDOG" 2>/dev/null || break; sleep 0.2; done
  if [ -s "$STATE/stress.pid" ] && kill -0 "$(cat "$STATE/stress.pid")" 2>/dev/null; then
    kill -KILL "$(cat "$STATE/stress.pid")" 2>/dev/null
  fi
  wait "$WATCHDOG" "$SAMPLER" 2>/dev/null
  local took=$((SECONDS - START))
  echo
  echo "==== Under load: stress-ng --cpu $WORKERS on $CPUS CPUs for $((took / 60)):$(printf %02d $((took % 60)))"
  if [ -s "$STATE/load" ]; then
    awk '{ s += $1; if (NR == 1 || $1 < lo) lo = $1; if ($1 > hi) hi = $1 }
         END { printf "==== 1-minute load average: min %.1f, mean %.1f, max %.1f (%d samples)\n", lo, s / NR, hi, NR }' \
      "$STATE/load"
  fi
  rm -rf "$STATE"
}
trap 'stop_load' EXIT
trap 'exit 130' INT TERM

bash tools/test.sh
