#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, seeded with the
# committed corpus tests/fuzz/corpus/<target> and the DICOM fixtures. Fails on
# any crash, sanitizer report, allocation over the budget or slow input.
#   VOREN_FUZZ_SECONDS  seconds per target (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${VOREN_FUZZ_SECONDS:-10}
BUILD_DIR=${VOREN_FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${VOREN_JOBS:-$(nproc)}
TARGETS=(fuzz_dicom_element fuzz_dicom_ct fuzz_dicom_dose fuzz_dicom_plan fuzz_dicom_scan fuzz_rasterize
  fuzz_project fuzz_calib fuzz_mattable fuzz_lut fuzz_dosecurve fuzz_macro fuzz_iaea fuzz_dex)
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DVOREN_FUZZ=ON -DVOREN_GUI=OFF -DVOREN_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGETS[@]}"
for t in "${TARGETS[@]}"; do
  corpus="$BUILD_DIR/corpus/$t"
  seeds="tests/fuzz/corpus/$t"
  mkdir -p "$corpus" "$seeds"
  extra=()
  case $t in fuzz_dicom_* | fuzz_rasterize) extra=(tests/fixtures/dicom tests/fixtures/rtplan) ;; esac
  echo "== $t for ${SECONDS_EACH}s"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$BUILD_DIR/bin/$t" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
    -print_final_stats=1 \
    -artifact_prefix="$BUILD_DIR/$t-" "$corpus" "$seeds" "${extra[@]}" 2>&1 | tail -n 12
  test "${PIPESTATUS[0]}" -eq 0
done
