#!/usr/bin/env bash
# Builds VOREN and writes a PNG of every window, in a realistic state, to
# build/shots/ for people to look at. Each window's widget test has a test
# named "Shot..." that calls vtest::Shot (tests/support/shots.h); here those
# tests run with VOREN_SCREENSHOTS naming the output folder: widget tests on
# the offscreen platform, OpenGL tests under Xvfb. Fonts and look are pinned by
# the test main (tests/fixtures/shots/fonts.conf, Fusion, dark palette).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
BUILD=${VOREN_BUILD_DIR:-build}
JOBS=${VOREN_JOBS:-8}
VOREN_BUILD_DIR="$BUILD" VOREN_JOBS="$JOBS" bash tools/build.sh
OUT="$ROOT/$BUILD/shots"
rm -rf "$OUT"
mkdir -p "$OUT"
export VOREN_SCREENSHOTS="$OUT"
# An optional argument picks the windows whose test name holds it, letter case
# ignored, a "-" standing for any text ("tools/screenshots.sh simmanager",
# "tools/screenshots.sh curves-dvh").
PICK="Shot"
if [ -n "${1:-}" ]; then
  PICK="Shot.*$(printf '%s' "$1" | sed 's/[A-Za-z]/[\u&\l&]/g; s/-/.*/g')"
fi
# A second argument names a project file the windows that can show one open
# ("tools/screenshots.sh doseeval run/WATER.vpj").
if [ -n "${2:-}" ]; then
  export VOREN_SHOT_PROJECT="$(realpath "$2")"
fi
ctest --test-dir "$BUILD" -L gui -R "$PICK" -j "$JOBS" --output-on-failure --no-tests=ignore
xvfb-run -a ctest --test-dir "$BUILD" -L gl -R "$PICK" --output-on-failure --no-tests=ignore
echo "Screenshots in $OUT:"
ls -1 "$OUT"
