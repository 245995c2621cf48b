#!/bin/sh
# Throughput of Download against `curl -o` + `sha1sum` on the same local file in the
# same run. Options go to the helper: --mib N (default 512), --runs N (3), --https.
# BUILD_DIR picks the build folder (default build-bench-download beside the sources).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench-download}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLQ_WITH_TOOLS=OFF -DLQ_WITH_APP=OFF >/dev/null
fi
ninja -C "$build" lq_bench_download >/dev/null
exec "$build/lq_bench_download" "$@"
