#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, seeded with the
# committed corpus tests/fuzz/corpus/<target> and the DICOM fixtures. Fails on
# any crash, sanitizer report, allocation over the budget or slow input.
# The runs take about SECONDS x targets / JOBS of wall-clock time (36 targets:
# 6 rounds of 15 s, under two minutes on a busy machine); the build before them
# takes about five minutes with 6 jobs on a busy machine and an empty compiler cache.
#   VOREN_FUZZ_SECONDS  seconds per target (default 15)
#   VOREN_FUZZ_JOBS     targets run at the same time (default 6)
#   VOREN_FUZZ_TARGETS  the targets to run (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${VOREN_FUZZ_SECONDS:-15}
BUILD_DIR=${VOREN_FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${VOREN_JOBS:-$(nproc)}
PARALLEL=${VOREN_FUZZ_JOBS:-6}
ALL=(fuzz_dicom_element fuzz_dicom_ct fuzz_dicom_dose fuzz_dicom_plan fuzz_dicom_scan fuzz_rasterize
  fuzz_project fuzz_calib fuzz_mattable fuzz_lut fuzz_dosecurve fuzz_macro fuzz_iaea fuzz_dex
  fuzz_volume fuzz_struct fuzz_dose fuzz_matdb fuzz_ctcurve fuzz_seg fuzz_ixdicom fuzz_dspt
  fuzz_enginereport fuzz_cfg)
ALL+=(fuzz_tlog fuzz_dynalog)
ALL+=(fuzz_rtstruct fuzz_projectfile fuzz_merge fuzz_kxr fuzz_paramtable fuzz_gammapoints fuzz_profile fuzz_leaves
  fuzz_helprtf fuzz_view3draw)
read -r -a TARGETS <<<"${VOREN_FUZZ_TARGETS:-${ALL[*]}}"
# -O1 with line tables only: the sanitizers' reports keep their lines, and the
# build takes about two thirds of the time of -O2 -g.
FLAGS="-O1 -gline-tables-only -DNDEBUG"
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DVOREN_FUZZ=ON -DVOREN_GUI=OFF -DVOREN_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$FLAGS" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$FLAGS" \
  >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGETS[@]}"

# One target; its output goes to $BUILD_DIR/<target>.log.
run_target() {
  local t=$1 corpus="$BUILD_DIR/corpus/$1" seeds="tests/fuzz/corpus/$1" extra=()
  mkdir -p "$corpus" "$seeds"
  case $t in
  fuzz_dicom_* | fuzz_rasterize) extra=(tests/fixtures/dicom tests/fixtures/rtplan) ;;
  fuzz_projectfile) extra=(tests/fixtures/project) ;;
  fuzz_gammapoints) extra=(tests/fixtures/gamma) ;;
  esac
  # Each target in a folder of its own: the targets write their inputs as files,
  # in memory where it can be (a sync waits on nothing there, however busy the disk).
  local tmp rc=0
  tmp=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
  # Two threads for the OpenMP loops of a target: its results do not depend on the count.
  OMP_NUM_THREADS=2 TMPDIR=$tmp UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$BUILD_DIR/bin/$t" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
    -print_final_stats=1 \
    -artifact_prefix="$BUILD_DIR/$t-" "$corpus" "$seeds" "${extra[@]}" >"$BUILD_DIR/$t.log" 2>&1 || rc=$?
  rm -rf "$tmp"
  return $rc
}

declare -A PIDS=()
failed=()
wait_one() {
  local done_pid="" rc=0 t
  wait -n -p done_pid "${PIDS[@]}" || rc=$?
  for t in "${!PIDS[@]}"; do
    if [ "${PIDS[$t]}" = "$done_pid" ]; then
      [ "$rc" -eq 0 ] || failed+=("$t")
      unset "PIDS[$t]"
      echo "== $t for ${SECONDS_EACH}s"
      tail -n 12 "$BUILD_DIR/$t.log"
    fi
  done
}
for t in "${TARGETS[@]}"; do
  while [ "${#PIDS[@]}" -ge "$PARALLEL" ]; do wait_one; done
  run_target "$t" &
  PIDS[$t]=$!
done
while [ "${#PIDS[@]}" -gt 0 ]; do wait_one; done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]} (inputs in $BUILD_DIR/<target>-crash-* etc.)"
  exit 1
fi
