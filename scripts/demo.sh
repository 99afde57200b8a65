#!/usr/bin/env bash
# Sets up the machine (missing Debian packages), builds, and runs the demo.
# It installs the server (registers it and the English language module) in
# the registry file named by ARBOR_REGISTRY (a file in the build folder
# unless you set it), then the demo creates a corpus (demo.crp in the build
# folder unless arguments say otherwise: library, locale, corpus path),
# defines a level and a field, commits, reopens it and prints its
# information, then adds records of rich text with headings and fields,
# rewrites one and removes another. Then it imports the sample's fables, a
# folder of plain-text documents, into a new corpus (documents.crp) with
# the plain-text reader, commits, and prints the records' headings.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${ARBOR_BUILD_DIR:-$top/build}
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
export ARBOR_REGISTRY=${ARBOR_REGISTRY:-$dir/demo-registry}
"$dir/bin/arbor_install"
if [ $# -eq 0 ]; then
  set -- "$dir/bin/ABSRV4SB.so" 0x409 "$dir/demo.crp"
fi
"$dir/bin/demo" "$@"
"$top/examples/plaintext/import_fables.sh" "$dir/bin" "$top/examples/sample/fables.txt" "$dir/documents.crp"
