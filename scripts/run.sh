#!/usr/bin/env bash
# Builds the program (page, backend, tools) and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build"
if [ -x "$root/build/lumenquill" ]; then
  exec "$root/build/lumenquill"
fi
echo "The core is built; the window program is not part of this build yet." >&2
