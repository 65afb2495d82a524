#!/bin/sh
# A bounded fuzz run for CTest: smoke.sh FUZZER WORKDIR SEEDS [libFuzzer options...]
# New inputs go to WORKDIR/corpus (emptied first) so the seed corpus in the tree stays as it is;
# a crashing input is kept as WORKDIR/crash-* and its bytes are printed.
set -eu
fuzzer="$1" work="$2" seeds="$3"
shift 3
rm -rf "$work"
mkdir -p "$work/corpus"
status=0
"$fuzzer" "$@" -artifact_prefix="$work/" "$work/corpus" "$seeds" || status=$?
if [ "$status" -ne 0 ]; then
  for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$f" ] || continue
    echo "finding: $f"
    od -A x -t x1z -v "$f" | head -n 32
  done
fi
exit "$status"
