#!/bin/sh
# Converts a folder of text files with the example host, two files a part,
# and checks the parts and the log. The tools register themselves: their
# display names in the log come from their own descriptors.
set -eu
host=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ARBOR_REGISTRY="$work/registry"
mkdir "$work/in"
printf 'First line\nsecond line\n\nNext paragraph\n' > "$work/in/a.txt"
printf 'Only one paragraph\r\nwith CRLF lines\r\n' > "$work/in/b.txt"
printf '\n\n  indented\n\n\n' > "$work/in/c.txt"
: > "$work/in/d.txt"
printf 'no final newline' > "$work/in/e.txt"
printf 'not converted\n' > "$work/in/f.md"
"$host" "$work/in" "$work/out.txt" 2 > "$work/log"
cat "$work/log"
for f in a b c d e; do grep -q "Reading $work/in/$f.txt." "$work/log"; done
! grep -q "f.md" "$work/log"
grep -q "The output $work/out1.txt is open." "$work/log"
grep -q "The output $work/out2.txt is open." "$work/log"
grep -q "converted 5 files" "$work/log"
grep -q "The FromFlt tool Plain text is loaded." "$work/log"
grep -q "The ToFlt tool Plain text is loaded." "$work/log"
printf 'First line\nsecond line\n\nNext paragraph\n\n\f\nOnly one paragraph\nwith CRLF lines\n\n' > "$work/want0"
printf '  indented\n\n\f\n' > "$work/want1"
printf 'no final newline\n\n' > "$work/want2"
cmp "$work/out.txt" "$work/want0"
cmp "$work/out1.txt" "$work/want1"
cmp "$work/out2.txt" "$work/want2"
# A second run registers over the tools' existing keys and converts alike.
rm "$work"/out*.txt
"$host" "$work/in" "$work/out.txt" 2 > "$work/log2"
cmp "$work/out.txt" "$work/want0"
cmp "$work/out1.txt" "$work/want1"
cmp "$work/out2.txt" "$work/want2"
echo "plaintext conversion: ok"
