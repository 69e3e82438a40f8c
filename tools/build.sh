#!/usr/bin/env bash
# Configures and builds VOREN into build/ (or $VOREN_BUILD_DIR). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VOREN_BUILD_DIR:-build}
JOBS=${VOREN_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
