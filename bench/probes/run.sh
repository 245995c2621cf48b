#!/bin/sh
# Time until 100 and 1,000 files handed over at once are all listed: probed one after
# another (the page's old way) against side by side (ProbeMediaFiles, and one ProbeMedia
# call per file at once), in the same run, on copies of a 3 s MP3 made here. "batch first"
# is when the first file of the batch was reported. Counts may be given as arguments.
# BUILD_DIR picks the build folder (default build beside the sources); ffmpeg is the
# build's own, or TRANSCRIBER_FFMPEG.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
ninja -C "$build" lq_bench_probes >/dev/null
ff=${TRANSCRIBER_FFMPEG:-$(ls "$build"/bin/*/ffmpeg 2>/dev/null | head -n 1)}
[ -n "$ff" ] || ff=$(command -v ffmpeg)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$ff" -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 "$tmp/tone.mp3"
echo "processors: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
TRANSCRIBER_FFMPEG=$ff "$build/lq_bench_probes" "$tmp/tone.mp3" "$@"
