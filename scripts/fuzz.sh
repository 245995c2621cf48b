#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang 16's libFuzzer (ASan + UBSan) and
# runs each for a few seconds from its seed corpus. A crash fails the run and leaves
# its input in build-fuzz/crashes/<target>/. LQ_FUZZ_SECONDS sets the time per target.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${LQ_JOBS:-$(nproc)}"
seconds="${LQ_FUZZ_SECONDS:-4}"
build="$root/build-fuzz"

cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$build" -j "$jobs"

status=0
for seeds in "$root"/tests/fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  # New inputs go to a scratch folder; the committed seeds stay as they are.
  work="$(mktemp -d)"
  crashes="$build/crashes/$target"
  mkdir -p "$crashes"
  if "$build/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$crashes/" \
      "$work" "$seeds" >"$build/$target.log" 2>&1; then
    printf 'fuzz %-14s %s\n' "$target" "$(grep -o 'Done [0-9]* runs' "$build/$target.log" || echo done)"
  else
    echo "fuzz $target FAILED; input in $crashes, log $build/$target.log"
    tail -n 30 "$build/$target.log"
    status=1
  fi
  rm -rf "$work"
done
exit "$status"
