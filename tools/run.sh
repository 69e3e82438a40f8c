#!/usr/bin/env bash
# Sets up the machine, builds the program and starts VOREN:
#   tools/run.sh [project.vpj [macro.vma]]
# Only what the program needs to run is built (VOREN, the seed library, the
# stand-in engines, the program folder with its command reference and manuals),
# in its own folder build-run/ (or $VOREN_RUN_BUILD_DIR), not the tests.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${VOREN_RUN_BUILD_DIR:-$ROOT/build-run}"
JOBS=${VOREN_JOBS:-$(nproc)}
bash "$ROOT/tools/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DVOREN_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target VOREN programfolder commandhelp
export VOREN_APPDIR="${VOREN_APPDIR:-$BUILD/programfolder/}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Nobody sees this display: a batch ends the program when its macro ends.
  if [ "$#" -ge 2 ]; then export VOREN_BATCH_EXIT=1; fi
  exec xvfb-run -a "$BUILD/bin/VOREN" "$@"
fi
exec "$BUILD/bin/VOREN" "$@"
