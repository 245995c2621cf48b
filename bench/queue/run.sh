#!/usr/bin/env bash
# A batch of files through the command line's queue: files at once (--jobs auto, the
# same plan the window's queue asks for) against one at a time (--jobs 1), in the
# same run, interleaved, medians; then the same with processors kept busy by
# stress-ng. Beside it, one file decoded quickly (greedy) against thoroughly (beam
# search).
#
#   bench/queue/run.sh [BUILD_DIR]
#
# Environment (defaults in brackets):
#   SHAPE   model shape, generated with make-test-model --shape [base]
#   FILES   files in the batch [10]
#   AUDIO   seconds of audio a file [60]
#   RUNS    runs per measurement [3]
#   BUSY    processors kept busy in the second phase [7; 0 skips it]
#   QUICK=1 a short look: 4 files of 30 s, one run, no busy phase
#
# Prints wall seconds (median) of each mode, the ratio files at once ÷ one at a time
# (below 1 = faster), the threads each file ran on as the tool reported them, and the
# load average around each phase: on a shared machine the figures hold only for it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tools=$build/bin/$(ls "$build/bin" | head -n1)
SHAPE=${SHAPE:-base}
if [[ "${QUICK:-0}" == 1 ]]; then
    FILES=${FILES:-4} AUDIO=${AUDIO:-30} RUNS=${RUNS:-1} BUSY=${BUSY:-0}
fi
FILES=${FILES:-10}
AUDIO=${AUDIO:-60}
RUNS=${RUNS:-3}
BUSY=${BUSY:-7}

for t in "$build/lumenquill-cli" "$build/make-test-model" "$tools/whisper" "$tools/ffmpeg"; do
    [[ -x "$t" ]] || { echo "missing $t: build the project first" >&2; exit 1; }
done
if ((BUSY > 0)); then
    command -v stress-ng >/dev/null || { echo "missing stress-ng (scripts/deps.sh installs it)" >&2; exit 1; }
fi

work=$(mktemp -d)
stress_pid=
cleanup() {
    if [[ -n "$stress_pid" ]]; then kill -- "-$stress_pid" 2>/dev/null || kill "$stress_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
secs() { awk -v ms="$1" 'BEGIN { printf "%.1f", ms / 1000 }'; }

mkdir -p "$work/models" "$work/media" "$work/out" "$work/tmp"
"$tools/ffmpeg" -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=$AUDIO" -ar 16000 -ac 1 \
    "$work/media/talk-1.wav"
for ((i = 2; i <= FILES; i++)); do cp "$work/media/talk-1.wav" "$work/media/talk-$i.wav"; done
# Some 60 tokens a 30 s window, as speech has, so the decoder does real work.
script=()
for i in 0 1 2 3; do script+=("$((i * 6)).00-$((i * 6 + 5)).00:one two three four five six seven eight nine"); done
script+=("24.00-29.00:this is a test of the recognition speed.")
"$build/make-test-model" --shape "$SHAPE" "$work/models/ggml-$SHAPE.bin" "${script[@]}"
windows=$(((AUDIO + 29) / 30))

declare -A times=() threads=()
# run TAG ARGS...: the whole batch once; every transcript must hold the script.
run() {
    local tag=$1 t0 t1 f n
    shift
    rm -f "$work/out/"*
    t0=$(date +%s%N)
    TRANSCRIBER_MODELS=$work/models TMPDIR=$work/tmp "$build/lumenquill-cli" transcribe --model "$SHAPE" \
        --language en --output-dir "$work/out" --json --quiet "$@" >"$work/run.json"
    t1=$(date +%s%N)
    for f in "$work/out/"*.transcript.txt; do
        n=$(grep -c 'this is a test of the recognition speed\.' "$f" || true)
        ((n >= windows)) || { echo "bad transcript $f (${n:-0} of $windows windows)" >&2; exit 1; }
    done
    times[$tag]+="$(((t1 - t0) / 1000000)) "
    threads[$tag]+="$(sed -n 's/.*"ranOn":"CPU, \([0-9]*\) thread.*/\1/p' "$work/run.json" | sort -n | tr '\n' '+' | sed 's/+$//') "
}
med() { printf '%s\n' ${times[$1]} | median; }

batch=("$work"/media/talk-*.wav)
((${#batch[@]} == FILES)) || { echo "expected $FILES files" >&2; exit 1; }

# phase NAME: both modes, alternating which goes first.
phase() {
    local name=$1 r
    echo "== $name (load average before: $(loadavg))"
    for ((r = 0; r < RUNS; r++)); do
        if ((r % 2 == 0)); then
            run "$name-one" --jobs 1 "${batch[@]}"
            run "$name-auto" --jobs auto "${batch[@]}"
        else
            run "$name-auto" --jobs auto "${batch[@]}"
            run "$name-one" --jobs 1 "${batch[@]}"
        fi
    done
    local one auto
    one=$(med "$name-one")
    auto=$(med "$name-auto")
    printf '  one at a time:  %6s s   (threads per file, each run: %s)\n' "$(secs "$one")" "${threads[$name-one]}"
    printf '  files at once:  %6s s   (threads per file, each run: %s)\n' "$(secs "$auto")" "${threads[$name-auto]}"
    printf '  files at once ÷ one at a time: %s\n' "$(ratio "$auto" "$one")"
    echo "  (load average after: $(loadavg))"
}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) processors"
echo "batch: $FILES files of ${AUDIO} s, shape $SHAPE, runs: $RUNS, medians"
phase quiet

if ((BUSY > 0)); then
    setsid stress-ng --cpu "$BUSY" --timeout 0 >/dev/null 2>&1 &
    stress_pid=$!
    sleep 2  # let the load show in the idle sample
    phase "busy-$BUSY"
    kill -- "-$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
    stress_pid=
fi

# Quick ÷ thorough decoding of one file, interleaved.
echo "== decoding, one file (load average before: $(loadavg))"
for ((r = 0; r < RUNS; r++)); do
    run thorough --decoding thorough "${batch[0]}"
    run quick --decoding quick "${batch[0]}"
done
printf '  thorough: %s s, quick: %s s, quick ÷ thorough: %s\n' "$(secs "$(med thorough)")" "$(secs "$(med quick)")" \
    "$(ratio "$(med quick)" "$(med thorough)")"
echo "  (load average after: $(loadavg))"
