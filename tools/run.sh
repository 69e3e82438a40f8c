#!/usr/bin/env bash
# Sets up the machine, builds and starts VOREN: tools/run.sh [project.vpj [macro.vma]]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/tools/setup.sh"
bash "$ROOT/tools/build.sh"
export VOREN_APPDIR="${VOREN_APPDIR:-$ROOT/build/programfolder/}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Nobody sees this display: a batch ends the program when its macro ends.
  if [ "$#" -ge 2 ]; then export VOREN_BATCH_EXIT=1; fi
  exec xvfb-run -a "$ROOT/build/bin/VOREN" "$@"
fi
exec "$ROOT/build/bin/VOREN" "$@"
