#!/usr/bin/env bash
# Builds the program (page, backend, tools) and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the program and the tools it runs: the tests and benchmarks are built by test.sh.
cmake --build "$root/build" --target lumenquill lq_tools
exec "$root/build/lumenquill"
