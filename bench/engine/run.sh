#!/usr/bin/env bash
# Engine overhead: one job through the command line (`lumenquill transcribe`, the engine
# with its progress and output) against the same two tool commands run by hand with the
# same arguments. Prints medians and the ratio command ÷ raw; the target is ≤ 1.02.
#
#   bench/engine/run.sh [BUILD_DIR] [RUNS] [SECONDS_OF_AUDIO]
#
# BENCH_CPUS=0-3 pins both sides to those processors (the engine then gives the tool
# that many threads too): whisper's spinning threads make timings on a busy machine
# swing by several times, and pinning keeps the comparison fair.
set -euo pipefail
if [ -n "${BENCH_CPUS:-}" ] && [ -z "${BENCH_PINNED:-}" ]; then
  BENCH_PINNED=1 exec taskset -c "$BENCH_CPUS" "$0" "$@"
fi
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
runs="${2:-5}"
secs="${3:-300}"
build="$(cd "$build" && pwd)"
tools="$build/bin/$(ls "$build/bin" | head -n1)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$tools/ffmpeg" -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:duration=$secs" "$work/talk.mp3"
mkdir -p "$work/models" "$work/tmp"
"$build/make-test-model" "$work/models/ggml-bench.bin"
# The command picks its thread count from the idle processors; the raw side is given the
# count the command's last run chose, so both do the same work and the ratio is the
# command's own cost. The wrapper that notes it adds a shell's start to the command side.
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/args"\nexec "%s/whisper" "$@"\n' "$work" "$tools" >"$work/whisper"
chmod +x "$work/whisper"
threads="$(nproc)"

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

engine_ms=() raw_ms=() used=()
run_engine() {
  t0=$(now)
  TRANSCRIBER_WHISPER="$work/whisper" TRANSCRIBER_MODELS="$work/models" TMPDIR="$work/tmp" \
    "$build/lumenquill-cli" transcribe "$work/talk.mp3" --model bench --json --quiet \
    --output-dir "$work" >"$work/out.json"
  t1=$(now)
  grep -q '"event":"result"' "$work/out.json" || { cat "$work/out.json"; exit 1; }
  engine_ms+=($(((t1 - t0) / 1000000)))
  threads=$(grep -A1 -x -- -t "$work/args" | tail -n1)
  used+=("$threads")
}
run_raw() {
  t0=$(now)
  d="$work/raw"; mkdir -p "$d"
  "$tools/ffmpeg" -hide_banner -i "$work/talk.mp3" >/dev/null 2>&1 || true
  "$tools/ffmpeg" -y -i "$work/talk.mp3" -vn -ac 1 -ar 16000 -c:a pcm_s16le "$d/talk.mp3.16kmono.wav" >/dev/null 2>&1
  "$tools/whisper" -m "$work/models/ggml-bench.bin" -f "$d/talk.mp3.16kmono.wav" -of "$work/raw.transcript" \
    -otxt -oj -mc 0 -t "$threads" -l auto >/dev/null 2>&1
  rm -rf "$d"
  t1=$(now)
  raw_ms+=($(((t1 - t0) / 1000000)))
}
# Each pair runs the command first, then the tools by hand with the threads it chose;
# the paired ratio cancels the drift in the machine's load between pairs.
for ((i = 0; i < runs; i++)); do
  run_engine
  run_raw
done
e=$(printf '%s\n' "${engine_ms[@]}" | median)
r=$(printf '%s\n' "${raw_ms[@]}" | median)
echo "audio: ${secs}s, runs: $runs, threads the command chose: ${used[*]}"
echo "command ms: ${engine_ms[*]} (median $e)"
echo "raw ms:    ${raw_ms[*]} (median $r)"
awk -v e="$e" -v r="$r" 'BEGIN {printf "ratio command/raw (medians): %.3f (target <= 1.02)\n", e / r}'
# Each run's two sides ran back to back, so their ratio cancels slow drift in load.
pair=$(for ((i = 0; i < runs; i++)); do awk -v e="${engine_ms[i]}" -v r="${raw_ms[i]}" 'BEGIN {printf "%.4f\n", e / r}'; done | median)
echo "ratio command/raw (median of paired runs): $pair (target <= 1.02)"
