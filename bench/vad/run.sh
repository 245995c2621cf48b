#!/usr/bin/env bash
# Skipping silence: recognition time of the installed tool on a file that is half
# silence, with the voice-activity model (--vad -vm) against without, in the same
# run, interleaved, medians. The ratio with ÷ without should approach the share of
# speech (0.5 here) plus what the voice-activity model itself costs.
#
#   bench/vad/run.sh [BUILD_DIR]
#
# Environment (defaults in brackets):
#   SHAPE    model shape [base]: a generated model of the real dimensions
#            (make-test-model --shape), which costs the tool what the real one
#            does per 30 s window whatever it hears.
#   MINUTES  length of the file [10]: blocks of 15 s of espeak-ng speech and 15 s
#            of silence.
#   SILENCE  seconds of silence after each block of speech [15]; 0 gives speech with
#            only its own short pauses, where the voice-activity model is pure cost.
#   RUNS     runs per side [3].
#   THREADS  the tool's thread count [nproc].
#   BENCH_CPUS=0-3 pins the runs to those processors.
set -euo pipefail
if [ -n "${BENCH_CPUS:-}" ] && [ -z "${BENCH_PINNED:-}" ]; then
  BENCH_PINNED=1 exec taskset -c "$BENCH_CPUS" "$0" "$@"
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tools="$build/bin/$(ls "$build/bin" | head -n1)"
shape=${SHAPE:-base}
minutes=${MINUTES:-10}
silence=${SILENCE:-15}
runs=${RUNS:-3}
threads=${THREADS:-$(nproc)}
vad="$tools/ggml-silero-vad.bin"
[ -f "$vad" ] || { echo "no voice-activity model at $vad (the tool build installs it)" >&2; exit 1; }
command -v espeak-ng >/dev/null || { echo "espeak-ng is needed (scripts/deps.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 15 s of speech, then the silence asked for; repeated to the length asked for.
espeak-ng -w "$work/p.wav" "This is the weekly team meeting. First, the budget for next year, then the new office plan. \
We will talk about hiring, about the release in the spring, and about the questions you sent in last week."
"$tools/ffmpeg" -nostdin -loglevel error -i "$work/p.wav" -af "aresample=16000,apad=whole_dur=15,atrim=0:15" \
  -ac 1 -ar 16000 -f s16le "$work/speech.raw"
head -c $((silence * 16000 * 2)) /dev/zero >"$work/silence.raw"
for ((i = 0; i < minutes * 60 / (15 + silence); i++)); do cat "$work/speech.raw" "$work/silence.raw"; done >"$work/talk.raw"
"$tools/ffmpeg" -nostdin -loglevel error -f s16le -ar 16000 -ac 1 -i "$work/talk.raw" "$work/talk.wav"
"$build/make-test-model" --shape "$shape" "$work/model.bin" >/dev/null

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
plain_ms=() vad_ms=()
run() {  # run OUT_VAR [extra args]
  local -n out=$1
  shift
  local t0 t1
  t0=$(now)
  "$tools/whisper" -m "$work/model.bin" -f "$work/talk.wav" -of "$work/out" -otxt -ojf -mc 0 -t "$threads" -l en \
    "$@" >"$work/stdout" 2>"$work/stderr" || { tail -n 20 "$work/stderr" >&2; exit 1; }
  t1=$(now)
  grep -q '^\[' "$work/stdout" || { echo "the tool printed no segment" >&2; tail -n 20 "$work/stderr" >&2; exit 1; }
  out+=($(((t1 - t0) / 1000000)))
}
for ((i = 0; i < runs; i++)); do
  if ((i % 2)); then run vad_ms --vad -vm "$vad"; run plain_ms; else run plain_ms; run vad_ms --vad -vm "$vad"; fi
done
kept=$(sed -n 's/.*Reduced audio from \([0-9]*\) to \([0-9]*\) samples.*/\2 \1/p' "$work/stderr" | awk '{printf "%.2f", $1 / $2}')
p=$(printf '%s\n' "${plain_ms[@]}" | median)
v=$(printf '%s\n' "${vad_ms[@]}" | median)
echo "audio: ${minutes} min, blocks of 15 s speech and ${silence} s silence; shape: $shape; threads: $threads; runs: $runs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "share of the audio the VAD kept: $kept"
echo "without VAD ms: ${plain_ms[*]} (median $p)"
echo "with VAD ms:    ${vad_ms[*]} (median $v)"
awk -v v="$v" -v p="$p" 'BEGIN {printf "ratio with/without (medians): %.3f\n", v / p}'
