#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: the full build (widget tests
# offscreen, OpenGL tests under Xvfb), then the Qt-free core tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash tools/setup.sh
JOBS=${VOREN_JOBS:-$(nproc)}
# No subsystem includes or links a higher one.
python3 tools/check_layers.py

VOREN_BUILD_DIR=build bash tools/build.sh
xvfb-run -a ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 900
# Each test binary once as a whole as well: no test may rely on running alone.
xvfb-run -a bash tools/test_whole.sh build

if [ "${VOREN_SKIP_ASAN:-0}" != 1 ]; then
  VOREN_BUILD_DIR=build-asan bash tools/build.sh -DVOREN_SANITIZE=ON -DVOREN_GUI=OFF -DVOREN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 1800
fi

# Short libFuzzer runs of the file readers (clang).
if [ "${VOREN_SKIP_FUZZ:-0}" != 1 ]; then
  bash tools/fuzz.sh
fi
