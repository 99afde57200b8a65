#!/usr/bin/env bash
# Sets up the machine (missing Debian packages), builds, and runs the demo.
# The demo registers the server in the registry file named by
# ARBOR_REGISTRY (here a file in the build folder unless you set it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${ARBOR_BUILD_DIR:-$top/build}
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
export ARBOR_REGISTRY=${ARBOR_REGISTRY:-$dir/demo-registry}
"$dir/bin/demo" "$@"
