#!/usr/bin/env bash
# Sets up the machine (missing Debian packages), builds only what the demo
# runs (the server, the English language library, the installer, the demo
# and the import and export hosts with the libraries they load: no tests,
# benchmarks or fuzzers) in build-demo/, and runs the demo.
# It installs the server (registers it and the English language module) in
# the registry file named by ARBOR_REGISTRY (a file in the build folder
# unless you set it), then the demo creates a corpus (demo.crp in the build
# folder unless arguments say otherwise: library, locale, corpus path),
# defines a level and a field, commits, reopens it and prints its
# information, then adds records of rich text with headings and fields,
# rewrites one and removes another; then it imports a few of Aesop's fables,
# indexes them and prints each query's hits with their excerpts. Last it
# imports the same fables, a folder of plain-text documents, into a new
# corpus (documents.crp) with the plain-text reader, commits, and prints the
# records' headings; and exports the records that the query "fox" hits back
# to text files (fox-fables/01.txt, ...) through the plain-text writer,
# printing each file's first line. Last it makes a spotmap of a PNG with two
# zones, paints it through the spotmap handler into spotmap.png in the build
# folder, and clicks each zone, printing the link the handler hands back
# (links are printed, never followed).
#
#   scripts/demo.sh [path of ABSRV4SB.so] [locale] [path of the corpus]
set -euo pipefail
case "${1:-}" in
  -h|--help)
    sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'
    exit 0;;
esac
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${ARBOR_DEMO_BUILD_DIR:-$top/build-demo}
jobs=${ARBOR_JOBS:-$(nproc)}

echo "== 1. Debian packages the build needs"
"$top/scripts/setup.sh"
echo "== 2. Configuring $dir (libraries and the demo only)"
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARBOR_BUILD_TESTS=OFF \
  -DARBOR_BUILD_BENCHMARKS=OFF -DARBOR_BUILD_FUZZERS=OFF >/dev/null
echo "== 3. Building the server, the language library, the installer, the demo, the import and export hosts and the painting host"
cmake --build "$dir" -j "$jobs" --target ABSRV4SB CRPENU4s arbor_install demo plaintext_import plaintext_export \
  arbor_paint
export ARBOR_REGISTRY=${ARBOR_REGISTRY:-$dir/demo-registry}
echo "== 4. Installing the server in the registry $ARBOR_REGISTRY"
"$dir/bin/arbor_install"
if [ $# -eq 0 ]; then
  set -- "$dir/bin/ABSRV4SB.so" 0x409 "$dir/demo.crp"
fi
echo "== 5. Running the demo"
"$dir/bin/demo" "$@"
echo "== 6. Importing the fables as plain-text documents"
"$top/examples/plaintext/import_fables.sh" "$dir/bin" "$top/examples/sample/fables.txt" "$dir/documents.crp"
echo "== 7. Exporting the fables about the fox back to text files"
LD_LIBRARY_PATH="$dir/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  "$dir/bin/plaintext_export" "$dir/documents.crp" fox "$dir/fox-fables"
echo "== 8. A spotmap with two zones: painted through the spotmap handler, its zones clicked"
"$dir/bin/arbor_paint" --spotmap "$top/examples/painthost/sample.png" "$dir/spotmap.png"
