#!/usr/bin/env bash
# Builds everything and runs every test, then runs the tests once more in a
# build with the address and undefined-behaviour sanitizers (skip that with
# ARBOR_SANITIZERS=0).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${ARBOR_BUILD_DIR:-$top/build}
jobs=${ARBOR_JOBS:-$(nproc)}
"$top/scripts/build.sh"
(cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)

if [[ "${ARBOR_SANITIZERS:-1}" != 0 ]]; then
  san="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  cmake -S "$top" -B "$dir/sanitize" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="$san" -DCMAKE_C_FLAGS="$san" \
    -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" \
    -DARBOR_BUILD_FUZZERS=OFF -DARBOR_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$dir/sanitize" -j "$jobs"
  # Out-of-memory tests ask for impossible sizes and expect null back.
  (cd "$dir/sanitize" && ASAN_OPTIONS=allocator_may_return_null=1 \
    ctest --output-on-failure -j "$jobs" --timeout 600)
fi
