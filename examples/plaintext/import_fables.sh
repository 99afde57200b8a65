#!/bin/sh
# Imports Aesop's fables of the sample as a folder of plain-text documents
# (one file per fable: its title, a blank line, its paragraphs) into a new
# corpus with the example import host, which prints the records' headings.
#
#   import_fables.sh <folder of the built libraries> <sample file> <corpus file>
#
# The corpus server must be installed in the registry of ARBOR_REGISTRY.
set -eu
bin=$1
sample=$2
corpus=$3
docs=$(mktemp -d)
trap 'rm -rf "$docs"' EXIT
awk -v dir="$docs" '
  /^#/ { next }
  /^= / { n++; file = sprintf("%s/%02d.txt", dir, n); print substr($0, 3) "\n" > file; next }
  NF && file { print $0 "\n" > file }
' "$sample"
# The server's registry entry names its file; it is found beside the host.
LD_LIBRARY_PATH="$bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$bin/plaintext_import" "$docs" "$corpus"
