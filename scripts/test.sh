#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${ARBOR_BUILD_DIR:-$top/build}
"$top/scripts/build.sh"
cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 600
