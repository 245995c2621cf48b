#!/usr/bin/env bash
# A long recording in pieces side by side against one run of the tool, in the same
# run, interleaved, medians: the engine as built (`lumenquill-cli transcribe`, its own
# choice of pieces and threads from the idle processors and free memory) against the
# installed tool on the whole file at each thread count tried, the best of them the
# baseline. Then the same with processors kept busy by stress-ng, and the transcript
# of the scripted test model pieced against one run (text equal, times within 20 ms).
#
#   bench/pieces/run.sh [BUILD_DIR]
#
# Environment (defaults in brackets):
#   SHAPES    model shapes [small large-v3-turbo], generated with make-test-model --shape
#   AUDIO     seconds of audio [600]; sound with a second of silence around every 30 s mark
#   RUNS      runs per measurement [3]
#   THREADS   thread counts the single run tries [nproc and nproc/2]
#   BUSY      processors kept busy in the second phase [7; 0 skips it]
#   THREADS_BUSY  thread counts the single run tries then [nproc-BUSY]
#   RUN_LIMIT seconds a single run may take [900]; one stopped there counts as the
#             limit and is printed "<" (on an oversubscribed machine many threads stall)
#   QUICK=1   a short check: SHAPES=base AUDIO=300 RUNS=1 BUSY=0 THREADS=4 (a recording
#             shorter than two pieces of 2 minutes is never cut)
#
# Prints per shape the wall seconds (median), pieces ÷ best single (below 1 = faster),
# and what the engine chose ("CPU, 15 threads in 4 parts side by side"); the load
# average at the start and end of each phase says how quiet the machine was.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tools=$build/bin/$(ls "$build/bin" | head -n1)
ncpu=$(nproc)
if [[ "${QUICK:-0}" = 1 ]]; then
    : "${SHAPES:=base}" "${AUDIO:=300}" "${RUNS:=1}" "${BUSY:=0}" "${THREADS:=4}"
fi
SHAPES=${SHAPES:-small large-v3-turbo}
AUDIO=${AUDIO:-600}
RUNS=${RUNS:-3}
THREADS=${THREADS:-$ncpu $((ncpu / 2))}
BUSY=${BUSY:-7}
THREADS_BUSY=${THREADS_BUSY:-$((ncpu - BUSY))}
RUN_LIMIT=${RUN_LIMIT:-900}

for t in "$build/lumenquill-cli" "$build/make-test-model" "$tools/whisper" "$tools/ffmpeg"; do
    [[ -x "$t" ]] || { echo "missing $t: build the project first" >&2; exit 1; }
done
command -v python3 >/dev/null || { echo "missing python3" >&2; exit 1; }
if ((BUSY > 0)); then command -v stress-ng >/dev/null || { echo "missing stress-ng (scripts/deps.sh)" >&2; exit 1; }; fi

mkdir -p "$build/bench-pieces"
work=$(mktemp -d "$build/bench-pieces/run.XXXXXX")
stress_pid=
cleanup() {
    if [[ -n "$stress_pid" ]]; then kill "$stress_pid" 2>/dev/null || true; wait "$stress_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
secs() { awk -v ms="$1" 'BEGIN { printf "%.1f", ms / 1000 }'; }

# Sound (a tone) but for a second of silence around every 30 s mark, where the cuts go.
"$tools/ffmpeg" -nostdin -loglevel error -f lavfi \
    -i "aevalsrc='if(between(mod(t,30),0.5,29.5),0.3*sin(2*PI*440*t),0)':s=16000:d=$AUDIO" -ac 1 "$work/talk.wav"
mkdir -p "$work/models" "$work/tmp" "$work/out"
# The recognition benchmark's script: the model's whole token budget in every window.
script=()
for i in 0 1 2 3; do
    script+=("$((i * 6)).00-$((i * 6 + 5)).00:one two three four five six seven eight nine")
done
script+=("24.00-29.00:this is a test of the recognition speed.")
for s in $SHAPES; do "$build/make-test-model" --shape "$s" "$work/models/ggml-$s.bin" "${script[@]}"; done
windows=$(((AUDIO + 29) / 30))

check_transcript() {
    local n
    n=$(grep -c 'this is a test of the recognition speed\.' "$1" 2>/dev/null || true)
    ((n >= windows)) || { echo "bad transcript in $1 (${n:-0} of $windows windows)" >&2; exit 1; }
}

declare -A times=() chose=() capped=()
add() { times[$1]+="$2 "; }
med() { printf '%s\n' ${times[$1]} | median; }

# run_engine SHAPE TAG [MODEL_DIR]
run_engine() {
    local t0 t1
    rm -rf "$work/out" && mkdir -p "$work/out"
    t0=$(date +%s%N)
    TRANSCRIBER_MODELS=${3:-$work/models} TMPDIR=$work/tmp \
        "$build/lumenquill-cli" transcribe "$work/talk.wav" --model "$1" --language en --output-dir "$work/out" --json --quiet \
        >"$work/engine.json"
    t1=$(date +%s%N)
    grep -q '"result"' "$work/engine.json" || { cat "$work/engine.json" >&2; exit 1; }
    add "$2" "$(((t1 - t0) / 1000000))"
    chose[$2]=$(python3 -c 'import json,sys
for l in open(sys.argv[1]):
    d = json.loads(l)
    if isinstance(d, dict) and d.get("event") == "result": print(d.get("ranOn", ""))' "$work/engine.json" | tail -n1)
}

# run_tool SHAPE THREADS TAG [MODEL_DIR]: the engine's argument list on the whole file.
run_tool() {
    local t0 t1
    rm -rf "$work/out" && mkdir -p "$work/out"
    local rc=0
    t0=$(date +%s%N)
    timeout "$RUN_LIMIT" "$tools/whisper" -m "${4:-$work/models}/ggml-$1.bin" -f "$work/talk.wav" -of "$work/out/raw" \
        -otxt -ojf -mc 0 -t "$2" -l en >/dev/null 2>"$work/raw.err" || rc=$?
    t1=$(date +%s%N)
    if ((rc == 124)); then
        capped[$3]=1
        add "$3" "$((RUN_LIMIT * 1000))"
        return 1
    fi
    ((rc == 0)) || { tail -n 5 "$work/raw.err" >&2; exit 1; }
    add "$3" "$(((t1 - t0) / 1000000))"
}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $ncpu processors," \
    "$(awk '/MemAvailable/ {printf "%.1f GB available", $2 / 1048576}' /proc/meminfo)"
echo "audio: $AUDIO s, runs: $RUNS, interleaved"

# phase NAME THREADS...
phase() {
    local name=$1 r s t e best bt
    shift
    local counts=("$@")
    echo
    echo "== $name: load average at start: $(loadavg)"
    for ((r = 0; r < RUNS; r++)); do
        for s in $SHAPES; do
            ((r % 2 == 0)) && { run_engine "$s" "$name-pieces-$s"; check_transcript "$work/out/talk.transcript.txt"; }
            for t in "${counts[@]}"; do
                run_tool "$s" "$t" "$name-single-$t-$s" && check_transcript "$work/out/raw.txt"
            done
            ((r % 2 == 1)) && { run_engine "$s" "$name-pieces-$s"; check_transcript "$work/out/talk.transcript.txt"; }
        done
    done
    echo "load average at end: $(loadavg)"
    printf '%-15s %9s' shape pieces
    for t in "${counts[@]}"; do printf ' %11s' "single-t$t"; done
    printf ' %14s  %s\n' "pieces/best" "engine chose (last run)"
    for s in $SHAPES; do
        e=$(med "$name-pieces-$s")
        printf '%-15s %8ss' "$s" "$(secs "$e")"
        best=
        for t in "${counts[@]}"; do
            bt=$(med "$name-single-$t-$s")
            printf ' %10ss' "${capped[$name-single-$t-$s]:+<}$(secs "$bt")"
            if [[ -z "$best" ]] || ((bt < best)); then best=$bt; fi
        done
        printf ' %14s  %s\n' "$(ratio "$e" "$best")" "${chose[$name-pieces-$s]}"
    done
}

# shellcheck disable=SC2086
phase "as found" $THREADS
if ((BUSY > 0)); then
    stress-ng --cpu "$BUSY" --timeout 0 >/dev/null 2>&1 &
    stress_pid=$!
    sleep 2  # let the load settle into the processors' counters
    # shellcheck disable=SC2086
    phase "$BUSY of $ncpu processors busy" $THREADS_BUSY
    kill "$stress_pid"; wait "$stress_pid" 2>/dev/null || true
    stress_pid=
fi

# Identity: the scripted test model (a script per 30 s window) on the same recording.
echo
echo "== identity on the scripted test model: load average $(loadavg)"
mkdir -p "$work/test-model"
"$build/make-test-model" "$work/test-model/ggml-tiny.bin"
run_engine tiny identity-pieces "$work/test-model"
cp "$work/out/talk.transcript.json" "$work/pieces.json"
run_tool tiny 4 identity-single "$work/test-model"
python3 - "$work/pieces.json" "$work/out/raw.json" "${chose[identity-pieces]}" <<'PY'
import json, sys
def segs(p):
    return [(s["offsets"]["from"], s["offsets"]["to"], s["text"].strip()) for s in json.load(open(p))["transcription"]]
a, b, chose = segs(sys.argv[1]), segs(sys.argv[2]), sys.argv[3]
if "parts" not in chose:
    print(f"pieces not chosen on this machine now ({chose}): identity not shown by this run")
    sys.exit(0)
same_text = [s[2] for s in a] == [s[2] for s in b]
worst = max((max(abs(x[0] - y[0]), abs(x[1] - y[1])) for x, y in zip(a, b)), default=0)
print(f"engine chose: {chose}; segments pieced {len(a)}, single {len(b)}; text equal: {same_text}; "
      f"largest time difference: {worst} ms")
sys.exit(0 if same_text and len(a) == len(b) and worst <= 20 else 1)
PY
