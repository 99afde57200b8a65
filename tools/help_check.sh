#!/usr/bin/env bash
# Every program of the build folder's bin/ that a user may run (not the
# tests, the build tools or test helpers) answers --help with its usage at
# once: exit status 0, some text, no work done.
set -u
bin=$1
failed=0
for program in "$bin"/*; do
  [[ -f "$program" && -x "$program" && "$program" != *.so ]] || continue
  name=$(basename "$program")
  case "$name" in
    *_test|arbor_c_headers_check|arbor_rcgen|test_*) continue;;
  esac
  scratch=$(mktemp -d)
  out=$(cd "$scratch" && ARBOR_REGISTRY="$scratch/registry" timeout 20 "$program" --help 2>&1)
  rc=$?
  left=$(ls -A "$scratch" | grep -v '^registry$')
  rm -rf "$scratch"
  if [[ $rc -ne 0 || -z "$out" || -n "$left" ]]; then
    echo "FAIL $name: status $rc, made [$left]: ${out:0:200}"
    failed=1
  else
    echo "ok   $name: ${out%%$'\n'*}"
  fi
done
exit $failed
