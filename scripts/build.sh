#!/usr/bin/env bash
# Configures and builds everything in build/ (or $ARBOR_BUILD_DIR), with
# $ARBOR_JOBS jobs (default: one per core).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${ARBOR_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${ARBOR_JOBS:-$(nproc)}"
